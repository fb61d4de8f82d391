import os
from pathlib import Path

import pytest

TARGET = Path(os.environ.get("VOSTREL_TARGET_DIR", Path(__file__).resolve().parents[2] / "build/target"))


@pytest.fixture
def image():
    """A test image of the target build by name, or the demonstration image."""
    def path(name="VostrelEx"):
        found = TARGET / "VostrelEx/VostrelEx.elf" if name == "VostrelEx" else TARGET / f"tests/images/{name}.elf"
        return str(found)
    return path
