"""Tests of the ticker (Ticker.cpp) on the board."""

import os
import re
from pathlib import Path

import pytest

BUILT = Path(__file__).resolve().parents[2] / "build/target/examples/ticker/Ticker.elf"


@pytest.fixture
def ticker(vostrel_board):
    """The ticker, past its start-up line."""
    board = vostrel_board(image=os.environ.get("TICKER_IMAGE", BUILT))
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
