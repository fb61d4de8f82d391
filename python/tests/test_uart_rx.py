"""The receiver loses what the chip loses: characters sent faster than the
firmware reads them, unless the board is asked to hold them back."""

import re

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
    board.expect(PASS, timeout=0.5)  # the next line is being printed now
    board.send(b"34567")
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
