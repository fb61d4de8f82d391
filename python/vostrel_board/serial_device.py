"""A real board on a serial port, with the waits of the emulated Board.

    from vostrel_board.serial_device import SerialDevice

    d = SerialDevice("/dev/ttyUSB0")           # 9600 baud, 8 data bits, no parity, 1 stop bit
    m = d.expect(rb"ADC0 ([0-9a-f]{8})", timeout=0.5)

A test written for the Board runs unchanged against a device: `expect` and
every other wait return what the Board's return and raise the same
`Timeout`, but their timeouts are seconds of wall-clock time here.
Whatever only the emulated board has (its registers, memory, inputs,
simulated time, DAC, stack, coverage) skips the test that asks for it
(pytest.skip), saying why; outside pytest it raises BoardOnly.
"""

import os
import time

from . import Board, _waits
from ._errors import UnexpectedOutput
from ._uart_calls import UartCalls

__all__ = ["SerialDevice", "UnexpectedOutput", "BoardOnly", "DEFAULT_BAUD"]

# The demonstration firmware's line: 9600 baud, 8 data bits, no parity, 1 stop bit.
DEFAULT_BAUD = 9600

# What the device keeps: output no wait has consumed yet (the oldest goes
# first beyond this), and the last output, consumed or not, for reports.
_UNREAD_LIMIT = 1 << 20
_RECENT_LIMIT = 4096

# How often wait_until asks again when nothing arrives (a predicate on
# the time).
_LOOK_AGAIN = 0.01

# What the device and the Board both have: UartCalls' and a few more; the
# Board's other names are the emulated board's own.
_SHARED = frozenset(name for name in dir(UartCalls) if not name.startswith("_")) | {
    "read", "recent_output", "close",
}


class BoardOnly(Exception):
    """What was asked for needs the emulated board (outside pytest)."""


def board_only(what):
    """Skips the running test (or raises BoardOnly outside pytest)."""
    reason = f"{what} needs the emulated board: this test runs against a serial device (--vostrel-port)"
    try:
        import pytest
    except ImportError:
        raise BoardOnly(reason) from None
    pytest.skip(reason)


class SerialDevice(UartCalls):
    """A board on a serial port, opened at `baud` with 8 data bits, no
    parity and 1 stop bit. Its UART calls are UartCalls', the Board's own;
    their timeouts are wall-clock seconds here."""

    def __init__(self, port, baud=DEFAULT_BAUD):
        import serial  # Debian's python3-serial

        self._set("port", str(port))
        self._set("baud", int(baud))
        self._set("_serial", serial.Serial(self.port, baudrate=self.baud, bytesize=serial.EIGHTBITS,
                                           parity=serial.PARITY_NONE, stopbits=serial.STOPBITS_ONE,
                                           timeout=0))
        self._set("_unread", bytearray())
        self._set("_recent", bytearray())
        self._set("_dropped", 0)
        self._set("_opened", time.monotonic())

    # The emulated board's own names skip the test, read or set alike.
    def _set(self, name, value):
        object.__setattr__(self, name, value)

    def __getattr__(self, name):
        if not name.startswith("_") and hasattr(Board, name) and name not in _SHARED:
            board_only(f"{name!r}")
        raise AttributeError(f"{type(self).__name__!s} has no attribute {name!r}")

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
            return
        if hasattr(Board, name) and name not in _SHARED:
            board_only(f"setting {name!r}")
        raise AttributeError(f"{type(self).__name__!s}: {name!r} cannot be set")

    @property
    def elapsed(self):
        """Wall-clock seconds since the port was opened."""
        return time.monotonic() - self._opened

    def close(self):
        self._serial.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def discard_input(self):
        """Drops what arrived before now (output of an earlier test)."""
        self._serial.reset_input_buffer()
        self._unread.clear()

    # What arrived: at most `wait` seconds for the first byte, then all
    # that is there. Returns how many bytes came.
    def _pull(self, wait):
        self._serial.timeout = max(0.0, wait)
        data = self._serial.read(1)
        if data:
            self._serial.timeout = 0
            waiting = self._serial.in_waiting
            if waiting:
                data += self._serial.read(waiting)
        self._keep(data)
        return len(data)

    def _keep(self, data):
        if not data:
            return
        self._unread += data
        if len(self._unread) > _UNREAD_LIMIT:
            drop = len(self._unread) - _UNREAD_LIMIT
            del self._unread[:drop]
            self._set("_dropped", self._dropped + drop)
        self._recent += data
        del self._recent[:-_RECENT_LIMIT]

    # The waits of UartCalls, in wall-clock time.

    def _wait(self, wanted, failing, timeout):
        """(index, match) of the first of `wanted` to match."""
        __tracebackhide__ = True
        deadline = time.monotonic() + timeout
        while True:
            found = self._found(wanted, failing, bytes(self._unread))
            if found:
                del self._unread[:found[1].end()]
                return found
            left = deadline - time.monotonic()
            if left <= 0:
                raise self._timed_out(_waits.shown(wanted), timeout)
            self._pull(left)

    def _quiet(self, seconds):
        __tracebackhide__ = True
        self._pull(0)  # what came before the call does not count
        if self._pull(seconds):
            raise self._unexpected()

    def _until(self, predicate, timeout):
        __tracebackhide__ = True
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            left = deadline - time.monotonic()
            if left <= 0:
                raise self._timed_out(self._name_of(predicate), timeout)
            self._pull(min(left, _LOOK_AGAIN))

    def _send(self, data):
        self._serial.write(data)
        self._serial.flush()

    def _where(self):
        return self.elapsed, self.port

    def _unconsumed(self):
        return bytes(self._unread)

    def read(self):
        """All output not consumed yet, consuming it."""
        self._pull(0)
        output = bytes(self._unread)
        self._unread.clear()
        return output

    @property
    def recent_output(self):
        """The last output, consumed or not (for reports)."""
        return bytes(self._recent)

    def describe(self, name):
        """Lines for a failed test's report."""
        tail = self.recent_output[-1000:]
        return [f"{name}: serial device {self.port} at {self.baud} baud, open for {self.elapsed:.3f} s",
                f"{name}: last output ({len(tail)} bytes):",
                tail.decode("latin-1").encode("unicode_escape").decode("ascii").replace("\\n", "\\n\n")]

    def wait_for_output(self, timeout=5.0):
        """Waits until the device has sent something (the firmware runs),
        consuming nothing. Raises Timeout after `timeout` seconds."""
        __tracebackhide__ = True
        deadline = time.monotonic() + float(timeout)
        while not self._unread:
            left = deadline - time.monotonic()
            if left <= 0:
                raise self._timed_out("the firmware's first output", timeout)
            self._pull(left)


# How long the port may take to come back after a reset (a USB adapter
# enumerates again).
_REOPEN_SECONDS = 5.0


def _open(port, baud, wait):
    import serial

    deadline = time.monotonic() + wait
    while True:
        try:
            return SerialDevice(port, baud)
        except (OSError, serial.SerialException) as error:
            if time.monotonic() >= deadline:
                raise RuntimeError(f"--vostrel-port: cannot open {port}: {error}") from None
            time.sleep(0.1)


def _reset(reset_cmd, reset_timeout):
    import subprocess

    try:
        done = subprocess.run(reset_cmd, shell=True, timeout=reset_timeout, check=False,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except subprocess.TimeoutExpired:
        raise RuntimeError(f"--vostrel-reset-cmd {reset_cmd!r} did not end within {reset_timeout:g} s") from None
    if done.returncode != 0:
        said = done.stdout.decode("utf-8", "replace").strip()
        raise RuntimeError(f"--vostrel-reset-cmd {reset_cmd!r} failed with status {done.returncode}"
                           + (f": {said}" if said else ""))


def open_for_test(port, baud, reset_cmd=None, reset_timeout=60.0):
    """The device for one test, with none of an earlier test's output.

    With `reset_cmd` (a shell command) the port is opened first where it
    can be, so that the output from reset on is kept, and opened again
    after the reset if that made it another device (an adapter that
    enumerates again, a pty that is new)."""
    import serial

    if not reset_cmd:
        device = _open(port, baud, 0.0)
        device.discard_input()
        return device
    device = None
    before = os.path.realpath(port)
    try:
        device = SerialDevice(port, baud)
        device.discard_input()
    except (OSError, serial.SerialException):  # a port that is there only after the reset
        device = None
    try:
        _reset(reset_cmd, reset_timeout)
    except BaseException:
        if device:
            device.close()
        raise
    if device and os.path.realpath(port) == before:
        return device
    if device:
        device.close()
    return _open(port, baud, _REOPEN_SECONDS)


def device_factory(port, baud, reset_cmd, made):
    """The vostrel_board fixture's factory on a device: `make(first_output=
    SECONDS)` also waits for the firmware's first output. Whatever sets up
    an emulated board (an image, its inputs and options) skips the test."""

    def make(image=None, first_output=None, **options):
        if image is not None:
            board_only(f"image={image!r}")
        if options:
            board_only(", ".join(f"{key}={value!r}" for key, value in sorted(options.items())))
        if made:
            board_only("a second board")
        device = open_for_test(port, baud, reset_cmd)
        made.append(device)
        if first_output is not None:
            device.wait_for_output(first_output)
        return device

    return make
