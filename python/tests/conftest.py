import os
from pathlib import Path

import pytest

BUILT = Path(__file__).resolve().parents[2] / "build/target"
TARGET = Path(os.environ.get("VOSTREL_TARGET_DIR", BUILT))


@pytest.fixture
def image():
    """A test image of the target build by name, or the demonstration image."""
    def path(name="VostrelEx"):
        if name == "VostrelEx":
            return str(TARGET / "VostrelEx/VostrelEx.elf")
        return str(TARGET / f"tests/images/{name}.elf")
    return path
