"""Tests of the ticker (Ticker.cpp) on the board."""

import os
import re
from pathlib import Path

import pytest

BUILT = Path(__file__).resolve().parents[2] / "build/target/examples/ticker/Ticker.elf"
IMAGE = os.environ.get("TICKER_IMAGE", BUILT)


@pytest.fixture
def ticker(vostrel_board):
    """The ticker, past its start-up line."""
    board = vostrel_board(image=IMAGE)
    board.expect(rb"ticker\n", timeout=0.1)
    return board


def test_prints_a_line_each_second(ticker):
    ticker.expect(rb"tick 1\n", timeout=1.01)
    start = ticker.time
    ticker.expect(rb"tick 2\n", timeout=1.01)
    assert ticker.time - start == pytest.approx(1.0, abs=0.001)
    ticker.expect(rb"tick 3\n", timeout=1.01)


def test_echoes_what_it_receives(ticker):
    # The receiver holds one character, as the chip's does: each is sent
    # once the one before has come back.
    for char in b"hello":
        ticker.send(bytes([char]))
        ticker.expect(re.escape(bytes([char])), timeout=0.01)


def timed_output(board, until):
    """Each byte the board sends up to the end of `until`, with the
    simulated time at the end of its character."""
    received = b""
    timed = []
    while not received.endswith(until):
        byte = board.expect(re.compile(rb".", re.DOTALL), timeout=1.1).group()
        received += byte
        timed.append((byte, board.time))
    return timed


def test_skipping_its_waits_changes_nothing_it_sends(vostrel_board):
    # The board may skip the loop's polls only where they would see nothing
    # new: every byte comes at the same simulated time as when each poll runs.
    def run(idle_skip):
        board = vostrel_board(image=IMAGE, idle_skip=idle_skip)
        sent = timed_output(board, b"tick 1\n")
        for char in b"ok":
            board.send(bytes([char]))
            sent += timed_output(board, bytes([char]))
        return sent + timed_output(board, b"tick 2\n")

    skipped = run(True)
    assert skipped == run(False)
    assert b"".join(byte for byte, _ in skipped) == b"ticker\n\rtick 1\n\roktick 2\n"
