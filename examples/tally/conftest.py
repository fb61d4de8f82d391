import os
from pathlib import Path

import pytest

BUILT = Path(__file__).resolve().parent / "build/Tally.elf"


@pytest.fixture
def tally(vostrel_board):
    """The tally firmware, past its start-up line."""
    board = vostrel_board(image=os.environ.get("TALLY_IMAGE", BUILT))
    board.expect(rb"tally ready\n\r", timeout=0.1)
    return board
