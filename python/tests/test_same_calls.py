"""The calls a test makes on the UART give the same results on the emulated
board and on a device: one list of calls, made in turn on a Board and on a
SerialDevice whose far end is the board program on its own `--uart pty`
(at real pace), must return equal values and raise equal exceptions."""

import re
import subprocess
import sys

import pytest

from vostrel_board import Board, Timeout, UnexpectedOutput
from vostrel_board._linear import Match
from vostrel_board.serial_device import SerialDevice

from test_serial_device import BOARD_PROGRAM, PTY_BOARD

# The demonstration firmware waits for its start-up input: it is quiet
# until then, and its first line is all there on the port.
OPTIONS = {"adc0": 0.45, "gp2": "high@0.5"}

# In turn, on one target; each sees what the ones before it left.
CALLS = [
    lambda t: t.read(),
    lambda t: t.expect_quiet(0.1),
    lambda t: t.expect(rb"Cap0=([0-9a-f]{8})", timeout=2.0),
    lambda t: t.expect_exact("Val3="),
    lambda t: t.expect([rb"never", "ADC0 ([0-9a-f]{8})"]),
    lambda t: t.expect_line(),
    lambda t: t.expect_exact([b"Cap0=", b"Val0="]),
    lambda t: t.expect(rb"ADC0", not_matching=rb"Val3=[0-9a-f]{8}"),
    lambda t: t.expect(rb"never", fail=[rb"x{9}", re.compile(rb"\n")]),
    lambda t: t.expect_line(),
    lambda t: t.expect(rb"never", timeout=0.05),
    lambda t: t.expect_exact([b"never", "nor this"], timeout=0.05),
    lambda t: t.expect_line(timeout=0.5),
    lambda t: t.wait_until(lambda: len(t.recent_output) > 250),
    lambda t: t.wait_until(lambda: False, timeout=0.05),
    lambda t: t.expect_quiet(0.2),
    lambda t: t.recent_output[:40],
    # Arguments that are refused, with the same words.
    lambda t: t.expect(5),
    lambda t: t.expect(None),
    lambda t: t.expect([]),
    lambda t: t.expect_exact(re.compile(b"x")),
    lambda t: t.expect(b"x", timeout="1"),
    lambda t: t.expect(b"x", timeout=-1),
    lambda t: t.expect(b"x", timeout=float("inf")),
    lambda t: t.expect(b"x", not_matching=7),
    lambda t: t.expect_quiet("0.1"),
    lambda t: t.wait_until(True),
    lambda t: t.send(3),
    lambda t: t.send(None),
]


def outcome(call, target):
    """What a call gave, as far as a test can tell the targets apart by
    it: not the time or the port an exception names."""
    try:
        value = call(target)
    except Timeout as e:
        return "Timeout", e.pattern, e.timeout, e.reason, type(e.output)
    except UnexpectedOutput as e:
        return "UnexpectedOutput", e.pattern, e.match and e.match.group(), type(e.output)
    except (TypeError, ValueError) as e:
        return type(e).__name__, str(e)
    if isinstance(value, tuple):
        return value[0], shown(value[1])
    return shown(value)


def shown(value):
    if isinstance(value, (re.Match, Match)):
        return "match", value.group(), value.groups(), value.start()
    return value


@pytest.fixture
def device(tmp_path, image):
    subprocess.run([sys.executable, str(PTY_BOARD), "start", str(tmp_path), BOARD_PROGRAM, image(),
                    "--adc0", str(OPTIONS["adc0"]), "--gp2", OPTIONS["gp2"]], check=True, timeout=60)
    try:
        with SerialDevice(tmp_path / "port") as opened:
            yield opened
    finally:
        subprocess.run([sys.executable, str(PTY_BOARD), "stop", str(tmp_path)], check=True, timeout=60)


def test_the_board_and_a_device_answer_each_call_alike(image, device):
    on_device = [outcome(call, device) for call in CALLS]
    board = Board(image(), **OPTIONS)
    on_board = [outcome(call, board) for call in CALLS]
    for index, (got, want) in enumerate(zip(on_device, on_board)):
        assert got == want, f"call {index}: device {got!r}, board {want!r}"

