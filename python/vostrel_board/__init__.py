"""The emulated board, driven from Python in its virtual time.

    from vostrel_board import Board, Timeout

    b = Board("build/target/VostrelEx/VostrelEx.elf", adc0=0.45)
    m = b.expect(rb"ADC0 ([0-9a-f]{8})", timeout=0.5)

Every wait is in simulated time: a test neither waits in real time nor
depends on the speed of the machine it runs on. A wait stops the board
where what it waited for happened (the end of the character time of a
match's last byte, say): the board's time, DAC and registers after it are
those of that moment, and the next wait goes on from there.
"""

import os

from . import _waits
from ._board import CLOCK_HZ, EngineError, ImageError, cycles
from ._board import Board as _Board
from ._errors import Timeout, UnexpectedOutput
from ._uart_calls import UartCalls, checked_seconds

__all__ = ["Board", "Timeout", "UnexpectedOutput", "ImageError", "EngineError", "CLOCK_HZ"]


class Board(UartCalls):
    """One board running one firmware image, from reset.

    Its UART calls (expect and the other waits, send) are UartCalls', the
    same as a SerialDevice's; their timeouts are simulated seconds here.

    trace: a VCD file of the board from reset, the board program's --trace;
    it is complete once the board is closed (close(), or the end of a with
    block), after which the board runs no more.

    gdb: a port on 127.0.0.1 where GDB (gdb-multiarch) is awaited before the
    first instruction; the constructor returns once GDB lets the core run.
    The test then drives the board, and at each breakpoint, watchpoint or
    Ctrl-C of GDB's the board is GDB's until it continues. The session ends
    with the firmware's exit (GDB hears it exited) or with close() or the
    end of a with block (GDB hears it was terminated), whoever still holds
    the board object.

    The other keywords set the board up, one for each option that
    `vostrel-board --list-options` prints: its name with _ for - (--no-X is
    X=False), its value the option's text or a typed value (docs/python.md).
    """

    def __init__(self, image, *, coverage=False, uart_rx="line", trace=None, gdb=None, **setup):
        # The set-up's keywords, one for each option `vostrel-board
        # --list-options` prints, go to the module as given, typed (a float
        # stays a float): it takes them from the options' table and checks
        # them as the board program checks its options. None is a keyword
        # not given.
        setup = {name: value for name, value in setup.items() if value is not None}
        inputs = {"adc0": 0.0, "adc1": 0.0, "gp2": "high"}
        inputs.update((name, setup[name]) for name in inputs if name in setup)
        if trace is not None:
            setup["trace"] = os.fspath(trace)
        if gdb is not None:
            if isinstance(gdb, bool) or not isinstance(gdb, int) or not 1 <= gdb <= 65535:
                raise ValueError(f"gdb: a TCP port, 1 to 65535, not {gdb!r}")
            setup["gdb"] = gdb
        self.image = os.fspath(image)
        self._board = _Board(str(image), uart_rx=uart_rx, coverage=bool(coverage), **setup)
        if gdb is not None:
            self._board.wait_for_gdb()  # before the first instruction
        self._reads = None  # what wait_until's predicate read
        self._dac_mark = None
        self._inputs = inputs

    def close(self):
        """Ends the GDB session, GDB hearing that the program was
        terminated, and finishes the board's outputs (the trace); raises
        RuntimeError naming each that could not be written whole."""
        problems = self._board.close()
        if problems:
            raise RuntimeError("; ".join(problems))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # Inputs: set from now on; times in a spec string count from now.
    def _input(name, doc):
        def get(self):
            return self._inputs[name]

        def set_(self, value):
            self._board.set_input(name, value)
            self._inputs[name] = value

        return property(get, set_, doc=doc)

    adc0 = _input("adc0", "The ADC0 input: volts or a spec string.")
    adc1 = _input("adc1", "The ADC1 input: volts or a spec string.")
    gp2 = _input("gp2", "The start-up input (GP2DAT bit 1): True, False or a spec string.")
    del _input

    def _send(self, data):
        self._board.send(data)

    def run(self, seconds):
        """Runs for `seconds` of simulated time: "time", or "exit" or "fault"
        if the firmware stopped first."""
        return self._board.run_for(checked_seconds(seconds, "run"))

    # The waits of UartCalls, in simulated time: each stops the board where
    # what it waited for happened (the end of the character time of a
    # match's last byte).

    def _quiet(self, seconds):
        __tracebackhide__ = True
        until = self._board.cycles + cycles(seconds)
        stop = self._board.wait(until, [], b"", True, False, False)
        if stop == "output":
            raise self._unexpected()

    def _until(self, predicate, timeout):
        """Asks `predicate` again at every change of what it read: each
        change of the DAC's level when it read `dac`, each byte when it read
        the UART output, and at every access to the register window and
        every event of the board (ADC result, UART byte, input edge, DAC
        write) when it read a register, memory or the time."""
        __tracebackhide__ = True
        until = self._board.cycles + cycles(timeout)
        reads = set()
        while True:
            self._reads = reads
            try:
                value = predicate()
            finally:
                self._reads = None
            if value:
                return value
            if self._board.cycles >= until:
                raise self._timed_out(self._name_of(predicate), timeout)
            watch_board = not reads or bool(reads - {"dac", "uart"})
            stop = self._board.wait(until, [], b"", "uart" in reads, "dac" in reads, watch_board)
            if stop in ("exit", "fault"):
                value = predicate()
                if value:
                    return value
                raise self._timed_out(self._name_of(predicate), timeout, stop, self.fault)

    def _reading(self, what):
        if self._reads is not None:
            self._reads.add(what)

    def _wait(self, wanted, failing, timeout):
        """(index, match) of the first of `wanted` to match."""
        __tracebackhide__ = True
        until = self._board.cycles + cycles(timeout)
        every = wanted + failing
        watch = _waits.watch_of(every)
        found = self._found(wanted, failing, self._board.unread())
        while found is None:
            stop = self._board.wait(until, dac=False, board=False, **watch)
            if stop == "output":
                size = self._board.unread_size
                tail = self._board.unread_tail(_waits.WINDOW + 1)
                if _waits.matched_at_end(every, tail, size > len(tail)):
                    found = self._found(wanted, failing, self._board.unread())
                continue
            raise self._timed_out(_waits.shown(wanted), timeout, stop, self.fault)
        index, match = found
        self._board.consume(match.end())
        return index, match

    def _where(self):
        return self._board.time, None

    def _unconsumed(self):
        return self._board.unread()

    def read(self):
        """All UART output not consumed yet, consuming it."""
        self._reading("uart")
        output = self._board.unread()
        self._board.consume(len(output))
        return output

    @property
    def recent_output(self):
        """The last UART output, consumed or not (for reports)."""
        self._reading("uart")
        return self._board.recent()

    @property
    def time(self):
        """Simulated seconds since reset."""
        self._reading("time")
        return self._board.time

    @property
    def instructions(self):
        """Instructions since reset, as simulated time counts them."""
        self._reading("time")
        return self._board.instructions

    @property
    def instructions_skipped(self):
        """Of those, the ones the idle skip counted without running them."""
        self._reading("time")
        return self._board.instructions_skipped

    def register(self, name_or_address):
        """A register's value, by name ("ADC0CON", "pc") or window address,
        read without any effect on the peripherals."""
        self._reading("register")
        return self._board.register(name_or_address)

    def set_register(self, name, value):
        """Sets a core register ("r0"-"r15", "sp", "lr", "pc", "cpsr")
        between runs; a status register must name one of the core's modes."""
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"set_register: an int, not {type(value).__name__}")
        if not 0 <= value <= 0xFFFFFFFF:
            raise ValueError(f"set_register: {value} does not fit in 32 bits")
        self._board.set_register(name, value)

    def symbol(self, name):
        """The address of a symbol of the image (a variable, a function), by
        a name GDB takes: its linkage name, its C++ name ("app::counter",
        "delay(unsigned long)", "delay"), or a name in an anonymous namespace
        without that namespace. Raises KeyError if the image has none of
        that name, ValueError if several symbols have it."""
        address = self._board.symbol(name)
        if address is None:
            raise KeyError(f"the image has no symbol named {name!r}")
        return address

    def memory(self, address, size):
        """Bytes of flash or SRAM as the core sees them; `address` may be
        a symbol's name."""
        self._reading("memory")
        return self._board.memory(self._address(address), size)

    def write_memory(self, address, data):
        """Stores bytes into SRAM, as from outside the core (between runs);
        `address` may be a symbol's name."""
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"write_memory: bytes, bytearray or memoryview, not {type(data).__name__}")
        self._board.write_memory(self._address(address), bytes(data))

    def _address(self, address):
        return self.symbol(address) if isinstance(address, str) else address

    @property
    def dac(self):
        """The DAC output in volts."""
        self._reading("dac")
        return self._board.dac

    def record_dac(self, limit=100_000):
        """Marks now as the start of the DAC's record: from here on each
        change of its level is kept (the newest `limit` of them), for
        `dac_changes`."""
        if isinstance(limit, bool) or not isinstance(limit, int) or limit < 1:
            raise ValueError(f"record_dac: limit is a number of changes, at least 1, not {limit!r}")
        self._board.start_dac_record(limit)
        self._dac_mark = (self._board.time, self._board.dac)

    @property
    def dac_changes(self):
        """(time, volts) of the DAC since record_dac: its level at the mark,
        then each change, oldest first. Raises RuntimeError without a mark."""
        if self._dac_mark is None:
            raise RuntimeError("dac_changes: record_dac() was not called on this board")
        changes = self._board.dac_record()
        return changes if self._board.dac_record_dropped else [self._dac_mark] + changes

    @property
    def dac_changes_dropped(self):
        """Changes since the mark given up, oldest first, to keep the limit."""
        return self._board.dac_record_dropped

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
    def uart_overruns(self):
        """Bytes the receiver lost since reset, the firmware not having read
        the one before in time: the board program's "lost to overruns"."""
        return self._board.uart_overruns

    @property
    def uart_dropped(self):
        """Unconsumed bytes given up, oldest first, to keep memory bounded."""
        return self._board.uart_dropped
