"""Packages vostrel_board for pip: its Python files from this directory and
the compiled board module from a CMake build of the checkout.

The module is built by CMake, not here: it links the emulated board's
libraries. VOSTREL_PYTHON_BUILD names the build's python directory; by
default that of the board preset, build/board/python.
"""

import os
import shutil
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
BUILD = Path(os.environ.get("VOSTREL_PYTHON_BUILD", HERE.parent / "build/board/python"))
# What the build writes beside the Python files: the module, and where
# the project's images are.
BUILT = ("_board*.so", "_paths.py")


def built_files():
    package = BUILD / "vostrel_board"
    files = [path for pattern in BUILT for path in package.glob(pattern)]
    if len(files) < len(BUILT):
        raise SystemExit(f"vostrel_board: no built module in {package} "
                         "(build the board preset first, or set VOSTREL_PYTHON_BUILD)")
    return files


class BuildWithModule(build_py):
    """Copies the built module into the package beside its Python files."""

    def run(self):
        super().run()
        target = Path(self.build_lib) / "vostrel_board"
        target.mkdir(parents=True, exist_ok=True)
        for path in built_files():
            shutil.copy2(path, target / path.name)


class BinaryDistribution(Distribution):
    """A wheel for this interpreter and platform: it holds a compiled module."""

    def has_ext_modules(self):
        return True


setup(
    name="vostrel-board",
    version="1.0",
    description="The emulated Vostrel board, driven from Python in virtual time",
    packages=["vostrel_board"],
    python_requires=">=3.11",
    cmdclass={"build_py": BuildWithModule},
    distclass=BinaryDistribution,
    # Named as the module, so that a -p with that name finds it loaded.
    entry_points={"pytest11": ["vostrel_board.pytest_plugin = vostrel_board.pytest_plugin"]},
)
