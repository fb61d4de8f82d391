"""Tests of the ticker (Ticker.cpp) on the board."""

import os
import re
from pathlib import Path

import pytest

from vostrel_board import CLOCK_HZ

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


def ran(board):
    """The instructions the engine ran itself, the skipped ones left out."""
    return board.instructions - board.instructions_skipped


def test_skipping_its_waits_changes_nothing_it_sends(vostrel_board):
    # The board may skip the loop's polls only where they would see nothing
    # new: every byte comes at the same simulated time as when each poll runs.
    def run(idle_skip):
        board = vostrel_board(image=IMAGE, idle_skip=idle_skip)
        sent = timed_output(board, b"tick 1\n")
        for char in b"ok":
            board.send(bytes([char]))
            sent += timed_output(board, bytes([char]))
        return board, sent + timed_output(board, b"tick 2\n")

    skipping, skipped = run(True)
    running, sent = run(False)
    assert skipped == sent
    assert b"".join(byte for byte, _ in skipped) == b"ticker\n\rtick 1\n\roktick 2\n"
    # Two seconds of waiting, all but a few thousand instructions of it skipped.
    assert skipping.instructions == running.instructions
    assert running.instructions_skipped == 0
    assert ran(skipping) < running.instructions / 100


CORE_REGISTERS = [f"r{n}" for n in range(16)] + ["cpsr"]


def core(board):
    return {name: board.register(name) for name in CORE_REGISTERS}


def test_a_stop_right_after_a_skip_finds_the_core_as_without_it(vostrel_board):
    # Two boards, one skipping, in step inside the wait for the first second.
    # From each block of the loop in turn both run a whole number of the
    # loop's iterations, so that they stop where they started: the skip
    # jumps all but the first iterations, and from a block where a skip
    # can start it ends right where the run stops, before the engine has run
    # any of the loop again. There the core is only what the skip made it.
    skipping = vostrel_board(image=IMAGE)
    running = vostrel_board(image=IMAGE, idle_skip=False)

    def run_both(seconds):
        skipping.run(seconds)
        running.run(seconds)
        assert skipping.instructions == running.instructions
        assert core(skipping) == core(running)

    def next_block():
        run_both(1 / CLOCK_HZ)  # the block where they stand, and no more
        return running.register("pc")

    run_both(0.25)
    start, first = running.time, running.register("pc")
    blocks = 1
    while next_block() != first:
        blocks += 1
    iteration = running.time - start
    assert blocks > 1 and iteration < 0.001  # a loop of a few blocks

    for _ in range(blocks):
        pc, instructions, engine_ran = running.register("pc"), running.instructions, ran(skipping)
        run_both(1000 * iteration)
        assert running.register("pc") == pc
        # All but the iteration or two before the skip were skipped.
        assert ran(skipping) - engine_ran < (running.instructions - instructions) / 100
        next_block()
