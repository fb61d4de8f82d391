"""GDB on a board a test drives: gdb-multiarch in batch mode, attached
before the first instruction, stopping the test's run at a breakpoint."""

import os
import shutil
import socket
import subprocess
import time

import pytest

from vostrel_board import Board

pytestmark = pytest.mark.skipif(shutil.which("gdb-multiarch") is None, reason="needs gdb-multiarch")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_gdb(port, image, *commands):
    """gdb-multiarch in batch mode, attaching to 127.0.0.1:port, then `commands`."""
    arguments = ["gdb-multiarch", "-nx", "-batch", "-ex", "set tcp connect-timeout 60",
                 "-ex", f"target remote 127.0.0.1:{port}"]
    for command in commands:
        arguments += ["-ex", command]
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # the sanitizers are the module's
    return subprocess.Popen(arguments + [image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=environment)


def test_gdb_stops_the_tests_run_at_a_breakpoint_and_lets_it_go_on(image):
    port = free_port()
    gdb = start_gdb(port, image(), "print $pc", "break delay", "continue", "print length", "detach")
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


def _close(board):
    board.run(0.05)
    board.close()


def _leave_a_with_block(board):
    with board:
        board.run(0.05)


# The board object outlives the session, as a failing test's traceback
# keeps it: GDB must hear of the end from close() itself, not wait for
# the object to go.
@pytest.mark.parametrize("end", [_close, _leave_a_with_block])
def test_closing_the_board_ends_the_gdb_session_at_once(image, end):
    port = free_port()
    gdb = start_gdb(port, image(), "continue", "print $pc")
    try:
        board = Board(image(), gdb=port)
        end(board)
        closed = time.monotonic()
        out, _ = gdb.communicate(timeout=3)
        took = time.monotonic() - closed
    finally:
        gdb.kill()
        gdb.wait()
    assert "Program terminated with signal SIGTERM" in out, out  # GDB's words for an X stop reply
    assert "The program no longer exists." in out and "No registers." in out, out
    assert took < 1.0
    assert board.time >= 0.05


def test_the_firmwares_exit_ends_the_gdb_session_as_it_comes(image):
    port = free_port()
    # The start-up's exit reports an application exit, whatever main returned.
    gdb = start_gdb(port, image("ReturnsFive"), "continue")
    try:
        board = Board(image("ReturnsFive"), gdb=port)
        assert board.run(1.0) == "exit"
        out, _ = gdb.communicate(timeout=3)  # before any close()
    finally:
        gdb.kill()
        gdb.wait()
    assert "[Inferior 1 (Remote target) exited normally]" in out, out  # a W stop reply
    assert board.exit_code == 0
    board.close()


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
