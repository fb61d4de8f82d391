"""The receiver loses what the chip loses: characters sent faster than the
firmware reads them, unless the board is asked to hold them back."""

import os
import re
import subprocess

import pytest

from vostrel_board import Board

# One report line, and whatever came on the line before it (the echoes).
PASS = re.compile(rb"(.*?)Val0=[^\n]*\n\r\r", re.S)


def echoes_over(board, passes):
    return b"".join(board.expect(PASS, timeout=0.5).group(1) for _ in range(passes))


@pytest.mark.parametrize("uart_rx, echoed", [
    (None, b"3"),        # the default: as on the chip
    ("line", b"3"),
    ("hold", b"34567"),  # every one, a pass each
])
def test_characters_sent_back_to_back_while_the_firmware_prints(image, uart_rx, echoed):
    options = {} if uart_rx is None else {"uart_rx": uart_rx}
    board = Board(image(), adc0=1.0, **options)
    board.expect(PASS, timeout=0.5)
    # A wait stops at its match's last byte: the firmware is in the middle
    # of printing this line when the characters come.
    board.expect_exact(b"Val0=")
    board.send(b"34567")
    board.expect_exact(b"\n\r\r")  # the rest of the line
    assert echoes_over(board, 8) == echoed


def test_a_character_every_other_pass_is_never_lost(image):
    board = Board(image(), adc0=1.0)
    board.expect(PASS, timeout=0.5)  # the UART is configured
    got = b""
    for digit in b"1230":
        board.send(bytes([digit]))
        got += echoes_over(board, 2)
    assert got == b"1230"


def test_uart_rx_is_line_or_hold(image):
    with pytest.raises(ValueError, match='--uart-rx: "fifo": expected line or hold'):
        Board(image(), uart_rx="fifo")
    with pytest.raises(TypeError, match="uart_rx"):
        Board(image(), uart_rx=True)


@pytest.mark.parametrize("uart_rx, lost", [("line", 4), ("hold", 0)])
def test_the_overruns_are_those_the_board_programs_report_counts(image, uart_rx, lost):
    # Five characters back to back at 0.5 s and one at 0.9 s, to each.
    report = subprocess.run([os.environ["VOSTREL_BOARD_PROGRAM"], image(), "--speed", "max", "--seconds", "1",
                             "--uart-in", "34567@0.5", "--uart-in", "8@0.9", "--uart-rx", uart_rx,
                             "--uart", "file:/dev/null"], capture_output=True, text=True, timeout=60, check=True)
    counted = re.search(r"(\d+) lost to overruns", report.stderr)
    assert counted and int(counted.group(1)) == lost, report.stderr
    board = Board(image(), uart_rx=uart_rx)
    assert board.uart_overruns == 0
    board.run(0.5)
    board.send(b"34567")
    board.run(0.4)
    board.send(b"8")
    board.run(0.1)
    assert board.uart_overruns == lost
