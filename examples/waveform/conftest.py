import os
from pathlib import Path

import pytest

BUILT = Path(__file__).resolve().parents[2] / "build/target/examples/waveform/Waveform.elf"


@pytest.fixture
def generator(vostrel_board):
    """The waveform generator, past its start-up line."""
    board = vostrel_board(image=os.environ.get("WAVEFORM_IMAGE", BUILT))
    board.expect(rb"square 10 Hz\n", timeout=0.1)
    return board
