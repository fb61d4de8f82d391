"""Patterns given as bytes or str, run by the board module's RE2 matcher.

RE2 takes time linear in the output it reads, whatever the pattern, so a
wait ends at its timeout even for a pattern that makes Python's re try
ways without end ("(.+)+Q"). It has no backreferences and no lookaround:
such a pattern raises re.error; given compiled (re.compile(...)) it runs
on Python's re instead.

A str pattern is matched against the output read as Latin-1, one byte to
a character, as Python's re would match it there.
"""

import re
import types

from ._board import Regex


class LinearPattern:
    """A bytes or str pattern on RE2, with re.Pattern's search."""

    def __init__(self, pattern, literal=False):
        self.pattern = pattern
        self.text = isinstance(pattern, str)
        try:
            source = pattern.encode("latin-1") if self.text else pattern
        except UnicodeEncodeError as e:
            raise re.error(f"{pattern[e.start]!r} is no byte: a str pattern is matched against the output read "
                           "as Latin-1, where no character is above U+00FF", pattern) from None
        try:
            self.compiled = Regex(source, literal)
        except ValueError as e:
            raise re.error(f"{e}: a bytes or str pattern runs on RE2, which has no backreferences and no "
                           "lookaround; give re.compile(...) to run it on Python's re", pattern) from None
        self.groups = self.compiled.groups
        self.groupindex = types.MappingProxyType(dict(self.compiled.groupindex))

    def search(self, output, pos=0):
        """The leftmost match in `output` (bytes) from `pos`, or None."""
        spans = self.compiled.search(output, pos)
        return None if spans is None else Match(self, output, spans, pos)

    def ends_at(self, output, start):
        """Whether a match starting at `start` or later ends with the last byte."""
        return self.compiled.ends_at(output, start)

    def __repr__(self):
        return f"vostrel_board pattern {self.pattern!r}"


class Match:
    """A match of a LinearPattern: re.Match's group, groups, groupdict,
    start, end, span, [], string, re, pos and endpos, alike."""

    def __init__(self, pattern, output, spans, pos):
        self.re = pattern
        self.string = output.decode("latin-1") if pattern.text else output
        self.pos = pos
        self.endpos = len(output)
        self._spans = spans

    def _index(self, group):
        if isinstance(group, str) and group in self.re.groupindex:
            return self.re.groupindex[group]
        if isinstance(group, int) and not isinstance(group, bool) and 0 <= group < len(self._spans):
            return group
        raise IndexError("no such group")

    def _one(self, group, default=None):
        start, end = self._spans[self._index(group)]
        return default if start < 0 else self.string[start:end]

    def group(self, *groups):
        if not groups:
            return self._one(0)
        if len(groups) == 1:
            return self._one(groups[0])
        return tuple(self._one(g) for g in groups)

    def __getitem__(self, group):
        return self._one(group)

    def groups(self, default=None):
        return tuple(self._one(i, default) for i in range(1, len(self._spans)))

    def groupdict(self, default=None):
        return {name: self._one(index, default) for name, index in self.re.groupindex.items()}

    def span(self, group=0):
        return tuple(self._spans[self._index(group)])

    def start(self, group=0):
        return self.span(group)[0]

    def end(self, group=0):
        return self.span(group)[1]

    def __repr__(self):
        return f"<vostrel_board match; span={self.span()!r}, match={self.group()!r}>"
