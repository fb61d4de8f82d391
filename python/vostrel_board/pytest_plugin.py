"""pytest plugin: the `vostrel_board` fixture, a factory of boards.

    def test_report(vostrel_board):
        b = vostrel_board(adc0=0.45)
        b.expect(rb"ADC0 ")

Load it with `-p vostrel_board.pytest_plugin`, or `pytest_plugins =
["vostrel_board.pytest_plugin"]` in a conftest.py. The image is
`--vostrel-image PATH`, else $VOSTREL_IMAGE, else the project's built
demonstration image. A failing test's report shows each of its boards'
simulated time and last UART output.

With `--vostrel-port DEVICE` (`--vostrel-baud`, default 9600; 8 data bits,
no parity, 1 stop bit) the fixture hands out a real board on that serial
port instead (vostrel_board.serial_device), reset before each test by
`--vostrel-reset-cmd CMD` if given. Tests that need the emulated board
skip there: those marked `@pytest.mark.board_only`, and any that sets one
up or uses what only it has.
"""

import os

import pytest

from . import Board
from ._paths import DEFAULT_IMAGE
from .serial_device import DEFAULT_BAUD, SerialDevice, device_factory

_boards_key = pytest.StashKey()


def pytest_addoption(parser):
    parser.addoption("--vostrel-image", metavar="PATH", default=None,
                     help="firmware image for the vostrel_board fixture "
                          "(default: $VOSTREL_IMAGE, else the built demonstration image)")
    parser.addoption("--vostrel-port", metavar="DEVICE", default=None,
                     help="run the vostrel_board tests against a real board on this serial port")
    parser.addoption("--vostrel-baud", metavar="BAUD", type=int, default=None,
                     help=f"the serial port's baud rate (default {DEFAULT_BAUD}; 8 data bits, no parity, 1 stop bit)")
    parser.addoption("--vostrel-reset-cmd", metavar="CMD", default=None,
                     help="shell command that resets the device, run before each test (with --vostrel-port)")


def pytest_configure(config):
    config.addinivalue_line("markers", "board_only: needs the emulated board; skipped with --vostrel-port")
    port = config.getoption("--vostrel-port")
    # The device's options mean nothing to the emulated board: given alone, they are a mistake.
    for option in ("--vostrel-baud", "--vostrel-reset-cmd"):
        if not port and config.getoption(option) is not None:
            raise pytest.UsageError(f"{option}: there is no --vostrel-port")
    baud = config.getoption("--vostrel-baud")
    if baud is not None and baud <= 0:
        raise pytest.UsageError(f"--vostrel-baud: {baud} is no baud rate")
    # One device runs one test at a time.
    if port and config.getoption("numprocesses", None) not in (None, 0):
        raise pytest.UsageError("--vostrel-port: one device takes one test at a time; leave out -n")


def pytest_collection_modifyitems(config, items):
    # Skipped by a mark of their own, so that the report gives the test's own line.
    if not config.getoption("--vostrel-port"):
        return
    skip = pytest.mark.skip(reason="marked board_only: needs the emulated board, "
                                   "and this run uses a serial device (--vostrel-port)")
    for item in items:
        if item.get_closest_marker("board_only"):
            item.add_marker(skip)


def _image(config):
    return config.getoption("--vostrel-image") or os.environ.get("VOSTREL_IMAGE") or DEFAULT_IMAGE


@pytest.fixture
def vostrel_board(request):
    """Makes boards: vostrel_board(adc0=0.45, image=None, ...) with Board's
    keywords; `image` defaults to the configured image."""
    boards = request.node.stash.setdefault(_boards_key, [])
    config = request.config
    if config.getoption("--vostrel-port"):
        baud = config.getoption("--vostrel-baud") or DEFAULT_BAUD
        return device_factory(config.getoption("--vostrel-port"), baud, config.getoption("--vostrel-reset-cmd"), boards)

    def make(image=None, first_output=None, **options):
        # A board runs from reset at once: there is no first output to wait for.
        board = Board(image or _image(request.config), **options)
        boards.append(board)
        return board

    return make


def _describe(board, index, count):
    name = "board" if count == 1 else f"board {index + 1}"
    if isinstance(board, SerialDevice):
        return "\n".join(board.describe(name))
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
        for board in boards:
            if isinstance(board, SerialDevice):
                board.close()
        item.stash[_boards_key] = []  # each board's memory goes with its test
