"""pytest plugin: the `vostrel_board` fixture, a factory of boards.

    def test_report(vostrel_board):
        b = vostrel_board(adc0=0.45)
        b.expect(rb"ADC0 ")

Load it with `-p vostrel_board.pytest_plugin`, or `pytest_plugins =
["vostrel_board.pytest_plugin"]` in a conftest.py. The image is
`--vostrel-image PATH`, else $VOSTREL_IMAGE, else the project's built
demonstration image. A failing test's report shows each of its boards'
simulated time and last UART output.
"""

import os

import pytest

from . import Board
from ._paths import DEFAULT_IMAGE

_boards_key = pytest.StashKey()


def pytest_addoption(parser):
    parser.addoption("--vostrel-image", metavar="PATH", default=None,
                     help="firmware image for the vostrel_board fixture "
                          "(default: $VOSTREL_IMAGE, else the built demonstration image)")


def _image(config):
    return config.getoption("--vostrel-image") or os.environ.get("VOSTREL_IMAGE") or DEFAULT_IMAGE


@pytest.fixture
def vostrel_board(request):
    """Makes boards: vostrel_board(adc0=0.45, image=None, ...) with Board's
    keywords; `image` defaults to the configured image."""
    boards = request.node.stash.setdefault(_boards_key, [])

    def make(image=None, **options):
        board = Board(image or _image(request.config), **options)
        boards.append(board)
        return board

    return make


def _describe(board, index, count):
    name = "board" if count == 1 else f"board {index + 1}"
    lines = [f"{name}: simulated time {board.time:.6f} s"]
    if board.fault:
        lines.append(f"{name}: fault: {board.fault}")
    if board.exit_code is not None:
        lines.append(f"{name}: semihosting exit {board.exit_code}")
    tail = board.recent_output[-1000:]
    lines.append(f"{name}: last UART output ({len(tail)} bytes):")
    lines.append(tail.decode("latin-1").encode("unicode_escape").decode("ascii")
                 .replace("\\n", "\\n\n"))
    return "\n".join(lines)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    boards = item.stash.get(_boards_key, [])
    if report.failed and boards:
        text = "\n".join(_describe(b, i, len(boards)) for i, b in enumerate(boards))
        report.sections.append(("vostrel board", text))
    if report.when == "teardown":
        item.stash[_boards_key] = []  # each board's memory goes with its test
