"""The patterns a wait looks for in the UART output, and how it looks.

A literal text is matched by the board itself as each byte completes, and
so is a pattern given as bytes or str, which runs on the board module's
RE2 (see _linear.py) in time linear in the output, whatever the pattern.
A compiled re.Pattern runs on Python's re: it is searched only when a byte
that can end a match of it has completed, and then only over the newest
bytes (WINDOW), so a long wait costs about what a run of the same time
costs. A pathological one (re.compile(rb"(.+)+Q")) can take Python's re
without end; Ctrl-C still interrupts it.
"""

import re

from ._board import REGEX_WINDOW
from ._endings import last_bytes
from ._linear import LinearPattern

# A match is looked for among the last WINDOW bytes of the unconsumed
# output as each byte comes (the board's own watch looks as far); a longer
# match is found when the wait starts, over all of it.
WINDOW = REGEX_WINDOW

ACCEPTED = "bytes, str, a compiled re.Pattern, or a list of them"


class Search:
    """One pattern of a wait."""

    def __init__(self, pattern, exact=False):
        if isinstance(pattern, (bytearray, memoryview)):
            pattern = bytes(pattern)
        if exact:
            if not isinstance(pattern, (bytes, str)):
                raise TypeError(f"expect_exact: bytes or str, not {type(pattern).__name__}")
            self.regex = LinearPattern(pattern, literal=True)
        elif isinstance(pattern, (bytes, str)):
            self.regex = LinearPattern(pattern)
        elif isinstance(pattern, re.Pattern):
            self.regex = pattern
        else:
            raise TypeError(f"a pattern is {ACCEPTED}; not {type(pattern).__name__}")
        self.shown = self.regex.pattern  # for messages
        self.linear = isinstance(self.regex, LinearPattern)
        self.text = isinstance(self.regex.pattern, str)
        self.literal = self._literal(pattern if exact else None)
        self.ends = None if self.literal is not None or self.linear else last_bytes(self.regex)

    def _literal(self, exact):
        """The bytes a match always is, when the pattern is plain text."""
        if exact is not None:
            text = exact
        else:
            source = self.regex.pattern
            flags = 0 if self.linear else self.regex.flags
            if flags & (re.IGNORECASE | re.VERBOSE) or re.escape(source) != source:
                return None
            text = source
        if isinstance(text, str):
            try:
                return text.encode("latin-1")
            except UnicodeEncodeError:
                return None  # never sent as a byte: the regex says so
        return text

    def search(self, output, pos=0):
        if self.linear:
            return self.regex.search(output, pos)
        return self.regex.search(output.decode("latin-1") if self.text else output, pos)

    def ends_at(self, tail, start):
        """Whether a match starting at `start` or later ends with `tail`."""
        if self.linear:
            return self.regex.ends_at(tail, start)
        return self.search(tail, start) is not None

    def __repr__(self):
        return repr(self.shown)


def searches(patterns, exact=False):
    """(Search list, whether one pattern was given rather than a list)."""
    if isinstance(patterns, (list, tuple)):
        if not patterns:
            raise TypeError(f"a pattern is {ACCEPTED}; not an empty list")
        return [Search(p, exact) for p in patterns], False
    if patterns is None:
        raise TypeError(f"a pattern is {ACCEPTED}; not None")
    return [Search(patterns, exact)], True


def shown(wanted):
    """The patterns of a wait as its Timeout names them."""
    return wanted[0].shown if len(wanted) == 1 else [w.shown for w in wanted]


def watch_of(all_searches):
    """What the board itself watches for, as its wait's arguments: literals,
    regexes, and the stop bytes (every byte) that compiled patterns need."""
    literals = [s.literal for s in all_searches if s.literal]
    regexes = [s.regex.compiled for s in all_searches if s.linear and s.literal is None]
    ends = set()
    every = False
    for s in all_searches:
        if s.literal is not None or s.linear:
            continue
        if s.ends is None:
            every = True
        else:
            ends.update(s.ends)
    return {"literals": literals, "stop_bytes": bytes(sorted(ends)), "every_byte": every, "regexes": regexes}


def first_match(found):
    """Of (index, match) pairs, the one whose match completed first."""
    return min(found, key=lambda pair: (pair[1].end(), pair[0]), default=None)


def search_all(all_searches, output):
    """(index, match) of the first match in the whole of `output`, or None."""
    found = []
    for i, s in enumerate(all_searches):
        m = s.search(output)
        if m:
            found.append((i, m))
    return first_match(found)


def matched_at_end(all_searches, tail, cut):
    """Whether any of the patterns has a match ending in the newest byte.

    `tail` is the newest bytes of the output; `cut` tells that older ones
    came before it (then a match must not start at its first byte, which
    is only there so that ^ and \\b see what came before)."""
    start = 1 if cut else 0

    def ends_here(s):
        if s.literal is not None:
            return bool(s.literal) and tail.endswith(s.literal)
        return s.ends_at(tail, start)

    return any(ends_here(s) for s in all_searches)
