"""GDB on a board a test drives: gdb-multiarch in batch mode, attached
before the first instruction, stopping the test's run at a breakpoint."""

import os
import shutil
import socket
import subprocess

import pytest

from vostrel_board import Board

pytestmark = pytest.mark.skipif(shutil.which("gdb-multiarch") is None, reason="needs gdb-multiarch")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_gdb_stops_the_tests_run_at_a_breakpoint_and_lets_it_go_on(image):
    port = free_port()
    gdb = subprocess.Popen(
        ["gdb-multiarch", "-nx", "-batch", "-ex", "set tcp connect-timeout 60",
         "-ex", f"target remote 127.0.0.1:{port}", "-ex", "print $pc", "-ex", "break delay",
         "-ex", "continue", "-ex", "print length", "-ex", "detach", image()],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
        env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"})  # the sanitizers are the module's
    try:
        board = Board(image(), adc0=0.45, gdb=port)  # returns at GDB's continue
        assert board.time == 0.0
        assert board.run(0.5) == "time"  # held at the breakpoint meanwhile, then on
        assert board.time >= 0.5 and b"ADC0 " in board.read()
        out, _ = gdb.communicate(timeout=60)
    finally:
        gdb.kill()
        gdb.wait()
    assert "$1 = (void (*)(void)) 0x0" in out  # at reset
    assert "Breakpoint 1, delay (length=" in out, out
    assert "$2 = 100" in out  # delay(100)


@pytest.mark.parametrize("port", [0, 70000, True, "3333"])
def test_a_port_is_a_tcp_port(image, port):
    with pytest.raises(ValueError, match="gdb: a TCP port"):
        Board(image(), gdb=port)


def test_a_port_in_use_is_refused_with_the_board_programs_words(image):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        with pytest.raises(RuntimeError, match="--gdb: .*bind"):
            Board(image(), gdb=taken.getsockname()[1])
