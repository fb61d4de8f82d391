"""The UART calls a test makes, the same on the emulated board and on a
device on a serial port: their arguments, defaults, return values and
exceptions are written once, here, so that the two cannot drift apart.

Each side supplies the waiting itself, in its own time: simulated seconds
on the board, wall-clock seconds on a device.
"""

from . import _waits
from ._errors import Timeout, UnexpectedOutput


# The longest time a wait takes, as the board program's options take it:
# more (infinity, say) is no time the board can count to.
MAX_SECONDS = 1e9


def checked_seconds(value, name="timeout"):
    """A timeout argument as a float, checked."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name}: a number of seconds, not {type(value).__name__}")
    if not value >= 0:  # NaN too
        raise ValueError(f"{name}: a time must be a number of seconds, not negative ({value!r})")
    if value > MAX_SECONDS:
        raise ValueError(f"{name}: {value!r} seconds is too long a time (at most {MAX_SECONDS:g})")
    return float(value)


def _failing(not_matching, fail):
    failing = []
    for patterns in (not_matching, fail):
        if patterns is not None:
            failing += _waits.searches(patterns)[0]
    return failing


class UartCalls:
    """expect, expect_exact, expect_line, expect_quiet, wait_until, send.

    A subclass waits: _wait(wanted, failing, timeout) -> (index, match),
    consuming the output up to the match's end; _quiet(seconds);
    _until(predicate, timeout) -> its true value; _send(data). It says
    where it is: _where() -> (time, device or None), _unconsumed() -> bytes.
    """

    # Waits on the UART output. Each waits until what it waits for has
    # come or `timeout` seconds have passed (Timeout). Only output not
    # consumed yet is searched, and a wait consumes it up to its match's end.

    def expect(self, pattern, timeout=1.0, *, not_matching=None, fail=None):
        """Waits until `pattern` (a regex as bytes, str or re.Pattern)
        matches; returns the match (an re.Match for an re.Pattern; for bytes
        or str, which run on RE2, a match with re.Match's calls). Given a
        list of patterns, returns (index, match) of the first to match. A
        `not_matching` (or `fail`) pattern, or list, raises UnexpectedOutput
        as soon as it matches (first, when both match at one byte)."""
        __tracebackhide__ = True  # pytest shows the failed wait, not this loop
        wanted, single = _waits.searches(pattern)
        index, match = self._wait(wanted, _failing(not_matching, fail), checked_seconds(timeout))
        return match if single else (index, match)

    def expect_exact(self, text, timeout=1.0, *, not_matching=None, fail=None):
        """As expect, for a literal text (bytes or str) or a list of them."""
        __tracebackhide__ = True
        wanted, single = _waits.searches(text, exact=True)
        index, match = self._wait(wanted, _failing(not_matching, fail), checked_seconds(timeout))
        return match if single else (index, match)

    def expect_line(self, timeout=1.0, *, not_matching=None, fail=None):
        """Waits until a whole line has come; returns it (bytes) without its
        line feed and the carriage returns around it (the firmware may end
        a line with "\\r\\n" or with "\\n\\r")."""
        __tracebackhide__ = True
        wanted, _ = _waits.searches(b"\n", exact=True)
        _, match = self._wait(wanted, _failing(not_matching, fail), checked_seconds(timeout))
        return match.string[:match.start()].strip(b"\r")

    def expect_quiet(self, seconds=0.1):
        """Waits for `seconds`; raises UnexpectedOutput at the first byte
        that comes meanwhile. Output already there does not count."""
        __tracebackhide__ = True
        self._quiet(checked_seconds(seconds, "expect_quiet"))

    def wait_until(self, predicate, timeout=1.0):
        """Waits until `predicate()` is true; returns its value. The board
        asks it again at every change of what it read (the DAC, the UART
        output, the register window), not by polling; a device at each
        arrival of output and at least every 10 ms."""
        __tracebackhide__ = True
        if not callable(predicate):
            raise TypeError(f"wait_until: a callable, not {type(predicate).__name__}")
        return self._until(predicate, checked_seconds(timeout))

    def send(self, data):
        """Bytes (or text, as UTF-8) to the UART receiver from now on."""
        if isinstance(data, str):
            data = data.encode()
        elif isinstance(data, (bytes, bytearray, memoryview)):
            data = bytes(data)
        else:
            raise TypeError(f"send: bytes, bytearray, memoryview or str, not {type(data).__name__}")
        self._send(data)

    # For the subclasses' waits.

    def _found(self, wanted, failing, output):
        """(index, match) of the first of `wanted` to match `output`, or
        None; raises UnexpectedOutput for a failing pattern's match that
        came no later."""
        __tracebackhide__ = True
        good = _waits.search_all(wanted, output)
        bad = _waits.search_all(failing, output) if failing else None
        if bad and (good is None or bad[1].end() <= good[1].end()):
            raise self._unexpected(failing[bad[0]].shown, bad[1])
        return good

    def _timed_out(self, shown, timeout, reason="time", fault=None):
        """The Timeout of a wait for `shown` (_waits.shown of its patterns,
        or what its predicate is called)."""
        time, device = self._where()
        return Timeout(shown, timeout, time, self._unconsumed(), reason, fault, device)

    def _unexpected(self, pattern=None, match=None):
        time, device = self._where()
        return UnexpectedOutput(pattern, time, self._unconsumed(), match, device)

    @staticmethod
    def _name_of(predicate):
        return getattr(predicate, "__name__", repr(predicate))
