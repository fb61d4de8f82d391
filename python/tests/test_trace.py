"""A board's VCD trace, as the board program writes it."""

import os
import subprocess

import pytest

from vostrel_board import Board


def test_the_trace_is_the_board_programs_own(image, tmp_path):
    program = tmp_path / "program.vcd"
    subprocess.run([os.environ["VOSTREL_BOARD_PROGRAM"], image(), "--seconds", "0.2", "--adc0", "0.45",
                    "--trace", str(program)], check=True, capture_output=True, timeout=60)
    with Board(image(), adc0=0.45, trace=tmp_path / "board.vcd") as board:
        board.run(0.2)
    assert (tmp_path / "board.vcd").read_text() == program.read_text()


def test_a_closed_board_runs_no_more(image, tmp_path):
    board = Board(image(), trace=tmp_path / "board.vcd")
    board.run(0.01)
    board.close()
    board.close()  # once is enough; again finds nothing to do
    with pytest.raises(RuntimeError, match="runs no more"):
        board.run(0.01)
    assert board.time > 0.0099  # the looks still work


@pytest.mark.parametrize("trace, words", [
    (None, "is also the image file"),
    ("no/such/dir/board.vcd", "--trace"),
])
def test_a_trace_that_cannot_be_made_is_refused_before_any_file_is_made(image, tmp_path, trace, words):
    before = sorted(tmp_path.iterdir())
    with pytest.raises(RuntimeError, match=words):
        Board(image(), trace=image() if trace is None else tmp_path / trace)
    assert sorted(tmp_path.iterdir()) == before
