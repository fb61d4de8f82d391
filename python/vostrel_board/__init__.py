"""The emulated board, driven from Python in its virtual time.

    from vostrel_board import Board, Timeout

    b = Board("build/target/VostrelEx/VostrelEx.elf", adc0=0.45)
    m = b.expect(rb"ADC0 ([0-9a-f]{8})", timeout=0.5)

Every wait is in simulated time: a test neither waits in real time nor
depends on the speed of the machine it runs on.
"""

import os
import re

from ._board import CLOCK_HZ, EngineError, ImageError, cycles
from ._board import Board as _Board

__all__ = ["Board", "Timeout", "ImageError", "EngineError", "CLOCK_HZ"]


class Timeout(Exception):
    """An expected pattern did not come in time, or the firmware stopped first.

    `output` holds the UART output not consumed yet, `time` the simulated
    time when the wait ended, `reason` "time", "exit" or "fault".
    """

    def __init__(self, pattern, timeout, time, output, reason, fault=None):
        self.pattern = pattern
        self.timeout = timeout
        self.time = time
        self.output = output
        self.reason = reason
        if reason == "time":
            why = f"not within {timeout:g} s of simulated time"
        elif reason == "exit":
            why = "the firmware exited first"
        else:
            why = f"a fault stopped the core first: {fault}"
        tail = output[-400:]
        cut = "..." if len(output) > len(tail) else ""
        super().__init__(
            f"expected {pattern!r}: {why} (board at {time:.6f} s); "
            f"unconsumed UART output ({len(output)} bytes): {cut}{tail!r}")


def _spec(value, name):
    """An input value as the board program's option takes it."""
    if isinstance(value, bool) or not isinstance(value, (int, float, str)):
        raise TypeError(f"{name}: a voltage (float) or a spec string, not {type(value).__name__}")
    return float(value) if isinstance(value, (int, float)) else value


def _level(value):
    if isinstance(value, bool):
        return "high" if value else "low"
    if not isinstance(value, str):
        raise TypeError(f"gp2: True, False or a spec string, not {type(value).__name__}")
    return value


class Board:
    """One board running one firmware image, from reset."""

    def __init__(self, image, *, adc0=None, adc1=None, gp2=None, powcon1=None,
                 semihosting=True, idle_skip=True, coverage=False, uart_rx="line"):
        inputs = {}
        for name, value in (("adc0", adc0), ("adc1", adc1)):
            if value is not None:
                inputs[name] = str(_spec(value, name))
        if gp2 is not None:
            inputs["gp2"] = _level(gp2)
        if powcon1 is not None:
            inputs["powcon1"] = powcon1 if isinstance(powcon1, str) else str(int(powcon1))
        if not isinstance(uart_rx, str):
            raise TypeError(f"uart_rx: \"line\" or \"hold\", not {type(uart_rx).__name__}")
        self._board = _Board(str(image), semihosting=bool(semihosting), uart_rx=uart_rx,
                             idle_skip=bool(idle_skip), coverage=bool(coverage), **inputs)
        self._inputs = {"adc0": adc0 if adc0 is not None else 0.0,
                        "adc1": adc1 if adc1 is not None else 0.0,
                        "gp2": gp2 if gp2 is not None else "high"}

    # Inputs: set from now on; times in a spec string count from now.
    def _analog_input(index, name):
        def get(self):
            return self._inputs[name]

        def set_(self, value):
            self._board.set_analog(index, _spec(value, name))
            self._inputs[name] = value

        return property(get, set_, doc=f"The {name.upper()} input: volts or a spec string.")

    adc0 = _analog_input(0, "adc0")
    adc1 = _analog_input(1, "adc1")
    del _analog_input

    @property
    def gp2(self):
        return self._inputs["gp2"]

    @gp2.setter
    def gp2(self, value):
        self._board.set_gp2(_level(value))
        self._inputs["gp2"] = value

    def send(self, data):
        """Bytes (or text, as UTF-8) into the UART receiver from now on."""
        self._board.send(data.encode() if isinstance(data, str) else bytes(data))

    def run(self, seconds):
        """Runs for `seconds` of simulated time: "time", or "exit" or "fault"
        if the firmware stopped first."""
        return self._board.run_for(float(seconds))

    def expect(self, pattern, timeout=1.0):
        """Runs until `pattern` (a regex, bytes or str) matches the UART
        output not consumed yet; returns the re.Match and consumes the output
        up to its end. Raises Timeout after `timeout` simulated seconds."""
        __tracebackhide__ = True  # pytest shows the failed wait, not this loop
        regex = re.compile(pattern) if isinstance(pattern, (str, bytes)) else pattern
        text = isinstance(regex.pattern, str)
        deadline = self._board.cycles + cycles(float(timeout))
        seen = None
        stopped = None
        while True:
            if self._board.uart_total != seen:
                seen = self._board.uart_total
                output = self._board.unread()
                match = regex.search(output.decode("latin-1") if text else output)
                if match:
                    self._board.consume(match.end())
                    return match
            if stopped or self._board.cycles >= deadline:
                raise Timeout(regex.pattern, timeout, self.time, self._board.unread(),
                              stopped or "time", self.fault)
            stop = self._board.run_until(deadline, True)
            if stop in ("exit", "fault"):
                stopped = stop

    def read(self):
        """All UART output not consumed yet, consuming it."""
        output = self._board.unread()
        self._board.consume(len(output))
        return output

    @property
    def recent_output(self):
        """The last UART output, consumed or not (for reports)."""
        return self._board.recent()

    @property
    def time(self):
        """Simulated seconds since reset."""
        return self._board.time

    def register(self, name_or_address):
        """A register's value, by name ("ADC0CON", "pc") or window address,
        read without any effect on the peripherals."""
        return self._board.register(name_or_address)

    def memory(self, address, size):
        """Bytes of flash or SRAM as the core sees them."""
        return self._board.memory(address, size)

    @property
    def dac(self):
        """The DAC output in volts."""
        return self._board.dac

    @property
    def stack_high_water(self):
        """Bytes of the system stack used so far, the stack being where the
        image's symbols CSTACK$$Base and CSTACK$$Limit put it; None for an
        image without them."""
        return self._board.stack_high_water

    @property
    def exit_code(self):
        """The semihosting exit: the code of an application exit, else the
        reason code; None while the firmware runs."""
        return self._board.exit_code

    @property
    def fault(self):
        """What stopped the core in a default handler, else None."""
        return self._board.fault

    @property
    def warnings(self):
        return self._board.warnings

    def write_coverage(self, path, all_files=False):
        """An lcov tracefile of the lines and branches run since reset (needs coverage=True).

        all_files: also the C library's and the compiler's sources."""
        self._board.write_coverage(os.fspath(path), bool(all_files))

    def write_profile(self, path):
        """A callgrind profile of the run since reset (needs coverage=True)."""
        self._board.write_profile(os.fspath(path))

    @property
    def uart_dropped(self):
        """Unconsumed bytes given up, oldest first, to keep memory bounded."""
        return self._board.uart_dropped
