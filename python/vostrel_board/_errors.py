"""The exceptions of a wait, the same on the emulated board and on a device.

`time` is where the wait ended: simulated seconds since reset on the board,
wall-clock seconds since the port was opened on a device (`device` names
the port; None on the board).
"""


class Timeout(Exception):
    """An expected pattern did not come in time, or the firmware stopped first.

    `output` holds the UART output not consumed yet, `time` the time when
    the wait ended, `reason` "time", "exit" or "fault" (only the board can
    tell the last two).
    """

    def __init__(self, pattern, timeout, time, output, reason, fault=None, device=None):
        self.pattern = pattern
        self.timeout = timeout
        self.time = time
        self.output = output
        self.reason = reason
        self.device = device
        if reason == "time":
            clock = "simulated" if device is None else "wall-clock"
            why = f"not within {timeout:g} s of {clock} time"
        elif reason == "exit":
            why = "the firmware exited first"
        else:
            why = f"a fault stopped the core first: {fault}"
        super().__init__(f"expected {pattern!r}: {why} ({_at(time, device)}); {_shown(output)}")


class UnexpectedOutput(Exception):
    """Output that a wait was told must not come came: a `not_matching=`
    pattern appeared, or `expect_quiet` heard something.

    `pattern` is what appeared (None: anything), `match` its match (None
    for expect_quiet), `time`, `output` and `device` as for Timeout.
    """

    def __init__(self, pattern, time, output, match=None, device=None):
        self.pattern = pattern
        self.time = time
        self.output = output
        self.match = match
        self.device = device
        what = "output" if pattern is None else f"{pattern!r}"
        super().__init__(f"unexpected {what} on the UART ({_at(time, device)}); {_shown(output)}")


def _at(time, device):
    return f"board at {time:.6f} s" if device is None else f"{device} open for {time:.6f} s"


def _shown(output):
    tail = output[-400:]
    cut = "..." if len(output) > len(tail) else ""
    return f"unconsumed UART output ({len(output)} bytes): {cut}{tail!r}"
