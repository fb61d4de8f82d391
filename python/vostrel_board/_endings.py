"""Which bytes can end a match of a regular expression.

A wait stops the board at each byte that completes on the UART and could
be the last of a match; only then is the expression searched. For most
patterns that is a small set (a line's "\\r", a digit), and the board runs
between them at full speed. Whatever this cannot work out gives None:
every byte, which is slower but never wrong.
"""

import re

try:
    from re import _constants as _c
    from re import _parser as _p
except ImportError:  # before Python 3.11
    import sre_constants as _c
    import sre_parse as _p

_ALL = frozenset(range(256))
_CATEGORIES = {
    _c.CATEGORY_DIGIT: r"\d", _c.CATEGORY_NOT_DIGIT: r"\D",
    _c.CATEGORY_SPACE: r"\s", _c.CATEGORY_NOT_SPACE: r"\S",
    _c.CATEGORY_WORD: r"\w", _c.CATEGORY_NOT_WORD: r"\W",
}
_REPEATS = {_c.MAX_REPEAT, _c.MIN_REPEAT, getattr(_c, "POSSESSIVE_REPEAT", _c.MAX_REPEAT)}
_ZERO_WIDTH = {_c.AT}


class _Unknown(Exception):
    pass


def last_bytes(regex):
    """The bytes that can end a non-empty match of `regex` (a compiled
    pattern over bytes, or over text read as Latin-1), or None for any."""
    text = isinstance(regex.pattern, str)
    try:
        parsed = _p.parse(regex.pattern, regex.flags)
        ends, _ = _sequence(parsed.data if hasattr(parsed, "data") else list(parsed),
                            text, bool(regex.flags & re.IGNORECASE))
    except (_Unknown, re.error, TypeError, ValueError):
        return None
    return bytes(sorted(ends))


def _sequence(items, text, fold):
    """(bytes that can end it, whether it can match empty)."""
    ends = set()
    for op, arg in reversed(list(items)):
        item_ends, empty = _item(op, arg, text, fold)
        ends |= item_ends
        if not empty:
            return ends, False
    return ends, True


def _item(op, arg, text, fold):
    if op in (_c.LITERAL, _c.NOT_LITERAL, _c.ANY, _c.IN):
        if fold and text:
            raise _Unknown(op)  # Unicode case folding reaches Latin-1 from beyond it
        return _fold(_single(op, arg, text)) if fold else _single(op, arg, text), False
    if op in _REPEATS:
        low, _, sub = arg
        ends, empty = _sequence(sub, text, fold)
        return ends, empty or low == 0
    if op == _c.SUBPATTERN:
        sub = arg[-1]
        add = arg[1] if len(arg) == 4 else 0
        return _sequence(sub, text, fold or bool(add & re.IGNORECASE))
    if op == _c.BRANCH:
        ends, empty = set(), False
        for sub in arg[1]:
            sub_ends, sub_empty = _sequence(sub, text, fold)
            ends |= sub_ends
            empty = empty or sub_empty
        return ends, empty
    if op in _ZERO_WIDTH:
        return set(), True
    raise _Unknown(op)  # look-arounds, back-references, conditionals


def _single(op, arg, text):
    if op == _c.LITERAL:
        return {arg} if arg < 256 else set()
    if op == _c.NOT_LITERAL:
        return set(_ALL - {arg})
    if op == _c.ANY:
        return set(_ALL)  # with or without DOTALL: a superset is never wrong
    negate = False
    chosen = set()
    for kind, value in arg:
        if kind == _c.NEGATE:
            negate = True
        elif kind == _c.LITERAL:
            if value < 256:
                chosen.add(value)
        elif kind == _c.RANGE:
            chosen |= set(range(value[0], min(value[1], 255) + 1))
        elif kind == _c.CATEGORY:
            chosen |= _category(value, text)
        else:
            raise _Unknown(kind)
    return set(_ALL - chosen) if negate else chosen


def _category(category, text):
    if category not in _CATEGORIES:
        raise _Unknown(category)
    if text:
        member = re.compile(_CATEGORIES[category])
        return {c for c in range(256) if member.fullmatch(chr(c))}
    member = re.compile(_CATEGORIES[category].encode())
    return {c for c in range(256) if member.fullmatch(bytes([c]))}


def _fold(chosen):
    """With the other case of each ASCII letter, as a bytes pattern folds."""
    return chosen | {c ^ 0x20 for c in chosen if 0x41 <= c <= 0x5A or 0x61 <= c <= 0x7A}
