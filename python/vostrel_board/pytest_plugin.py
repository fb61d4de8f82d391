"""pytest plugin: the `vostrel_board` fixture, a factory of boards.

    def test_report(vostrel_board):
        b = vostrel_board(adc0=0.45)
        b.expect(rb"ADC0 ")

Load it with `-p vostrel_board.pytest_plugin`, or `pytest_plugins =
["vostrel_board.pytest_plugin"]` in a conftest.py. The image is
`--vostrel-image PATH`, else $VOSTREL_IMAGE, else the project's built
demonstration image. A failing test's report shows each of its boards'
image, simulated time and last UART output.

    --vostrel-coverage DIR    one lcov tracefile, DIR/coverage.info, of every
                              board of the session (and genhtml's pages in
                              DIR/html when genhtml is installed)
    --vostrel-artifacts DIR   each failing test's UART output, DIR/TEST.uart
    --vostrel-trace-failed    with it, a VCD of each failing test's board,
                              DIR/TEST.vcd

All of it works with pytest-xdist's -n: the workers leave their parts, the
controller merges them.

With `--vostrel-port DEVICE` (`--vostrel-baud`, default 9600; 8 data bits,
no parity, 1 stop bit) the fixture hands out a real board on that serial
port instead (vostrel_board.serial_device), reset before each test by
`--vostrel-reset-cmd CMD` if given. Tests that need the emulated board
skip there: those marked `@pytest.mark.board_only`, and any that sets one
up or uses what only it has.
"""

import os
import re
import shutil
import subprocess
import sys
import uuid
from pathlib import Path

import pytest

from . import Board
from . import _lcov
from ._paths import DEFAULT_IMAGE
from .serial_device import DEFAULT_BAUD, SerialDevice, device_factory

_boards_key = pytest.StashKey()
_failed_key = pytest.StashKey()
_BUSY = "this board is running in another thread"
_PARTS = ".parts"  # the workers' coverage, under the coverage directory


def pytest_addoption(parser):
    group = parser.getgroup("vostrel", "the emulated board")
    group.addoption("--vostrel-image", metavar="PATH", default=None,
                    help="firmware image for the vostrel_board fixture "
                         "(default: $VOSTREL_IMAGE, else the built demonstration image)")
    group.addoption("--vostrel-coverage", metavar="DIR", default=None,
                    help="write one lcov tracefile of all boards, DIR/coverage.info, "
                         "and genhtml's pages in DIR/html when genhtml is installed")
    group.addoption("--vostrel-artifacts", metavar="DIR", default=None,
                    help="keep each failing test's UART output in DIR")
    group.addoption("--vostrel-trace-failed", action="store_true", default=False,
                    help="with --vostrel-artifacts: keep a VCD trace of each failing test's boards too")
    group.addoption("--vostrel-port", metavar="DEVICE", default=None,
                    help="run the vostrel_board tests against a real board on this serial port")
    group.addoption("--vostrel-baud", metavar="BAUD", type=int, default=None,
                    help=f"the serial port's baud rate (default {DEFAULT_BAUD}; 8 data bits, no parity, 1 stop bit)")
    group.addoption("--vostrel-reset-cmd", metavar="CMD", default=None,
                    help="shell command that resets the device, run before each test (with --vostrel-port)")


def _worker(config):
    return getattr(config, "workerinput", None)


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
    if config.getoption("--vostrel-trace-failed") and not config.getoption("--vostrel-artifacts"):
        raise pytest.UsageError("--vostrel-trace-failed needs --vostrel-artifacts DIR")
    for option in ("--vostrel-coverage", "--vostrel-artifacts"):
        directory = config.getoption(option)
        if directory is None:
            continue
        path = Path(directory)
        if path.exists() and not path.is_dir():
            raise pytest.UsageError(f"{option}: {directory} is not a directory")
        if _worker(config) is None:  # the controller prepares, the workers find it made
            try:
                path.mkdir(parents=True, exist_ok=True)
                if option == "--vostrel-coverage":
                    shutil.rmtree(path / _PARTS, ignore_errors=True)
                    (path / _PARTS).mkdir()
            except OSError as e:
                raise pytest.UsageError(f"{option}: {directory}: {e.strerror}") from None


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


def _artifact(config, nodeid, index, count, extension):
    """Where a failing test's file of one of its `count` boards goes: the
    test's id as a file name (its path, class and name, parameters kept),
    with "-boardN" when the test made several boards."""
    name = re.sub(r"[^A-Za-z0-9_.=+-]+", "_", nodeid).strip("_")[:200]
    suffix = "" if count == 1 else f"-board{index + 1}"
    return Path(config.getoption("--vostrel-artifacts")) / f"{name}{suffix}.{extension}"


@pytest.fixture
def vostrel_board(request):
    """Makes boards: vostrel_board(adc0=0.45, image=None, ...) with Board's
    keywords; `image` defaults to the configured image."""
    config = request.config
    boards = request.node.stash.setdefault(_boards_key, [])
    if config.getoption("--vostrel-port"):
        baud = config.getoption("--vostrel-baud") or DEFAULT_BAUD
        yield device_factory(config.getoption("--vostrel-port"), baud, config.getoption("--vostrel-reset-cmd"), boards)
        return
    coverage = config.getoption("--vostrel-coverage")
    artifacts = config.getoption("--vostrel-artifacts")
    traced = artifacts and config.getoption("--vostrel-trace-failed")
    traces = []
    counted = []  # the boards whose coverage goes into the session's

    def make(image=None, first_output=None, **options):
        # A board runs from reset at once: there is no first output to wait for.
        if coverage:
            options.setdefault("coverage", True)
        if traced and "trace" not in options:
            trace = Path(artifacts) / f".{uuid.uuid4().hex}.vcd"  # renamed if the test fails
            options["trace"] = trace
            traces.append((len(boards), trace))
        board = Board(image or _image(config), **options)
        boards.append(board)
        if coverage and options["coverage"]:
            counted.append(board)
        return board

    yield make

    failed = request.node.stash.get(_failed_key, False)
    for board in boards:
        try:
            board.close()
            if board in counted:
                part = Path(coverage) / _PARTS / f"{uuid.uuid4().hex}.info"
                board.write_coverage(part)
        except RuntimeError as e:
            if str(e) != _BUSY:
                raise
    for index, trace in traces:
        if failed and trace.exists():
            trace.replace(_artifact(config, request.node.nodeid, index, len(boards), "vcd"))
        else:
            trace.unlink(missing_ok=True)


def _describe(board, index, count):
    name = "board" if count == 1 else f"board {index + 1}"
    if isinstance(board, SerialDevice):
        return "\n".join(board.describe(name))
    lines = [f"{name}: image {board.image}"]
    try:
        lines.append(f"{name}: simulated time {board.time:.6f} s")
        if board.fault:
            lines.append(f"{name}: fault: {board.fault}")
        if board.exit_code is not None:
            lines.append(f"{name}: semihosting exit {board.exit_code}")
        tail = board.recent_output[-1000:]
    except RuntimeError as e:
        if str(e) != _BUSY:
            raise
        lines.append(f"{name}: the board was still running in another thread")
        return "\n".join(lines)
    lines.append(f"{name}: last UART output ({len(tail)} bytes):")
    lines.append(tail.decode("latin-1").encode("unicode_escape").decode("ascii")
                 .replace("\\n", "\\n\n"))
    return "\n".join(lines)


def _keep_output(item, boards):
    """The failing test's UART output, each board's, into the artifacts;
    what could not be kept, one line each."""
    problems = []
    for index, board in enumerate(boards):
        try:
            output = board.recent_output
        except RuntimeError:
            continue  # still running elsewhere: nothing can be read
        path = _artifact(item.config, item.nodeid, index, len(boards), "uart")
        try:
            path.write_bytes(output)
        except OSError as e:
            problems.append(f"--vostrel-artifacts: {path}: {e.strerror}")
    return problems


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    boards = item.stash.get(_boards_key, [])
    if report.failed and boards:
        text = "\n".join(_describe(b, i, len(boards)) for i, b in enumerate(boards))
        if not item.stash.get(_failed_key, False) and item.config.getoption("--vostrel-artifacts"):
            text = "\n".join([text] + _keep_output(item, boards))
        report.sections.append(("vostrel board", text))
    if report.failed:
        item.stash[_failed_key] = True
    if report.when == "teardown":
        for board in boards:
            if isinstance(board, SerialDevice):
                board.close()
        item.stash[_boards_key] = []  # each board's memory goes with its test


def pytest_sessionfinish(session):
    directory = session.config.getoption("--vostrel-coverage")
    if directory is None or _worker(session.config) is not None:
        return
    parts = sorted((Path(directory) / _PARTS).glob("*.info"))
    target = Path(directory) / "coverage.info"
    try:
        merged = _lcov.merge(part.read_text() for part in parts)
        target.write_text(merged)
    except (OSError, ValueError) as e:
        sys.stderr.write(f"--vostrel-coverage: {target} is not written: {e}\n")
        session.exitstatus = pytest.ExitCode.INTERNAL_ERROR
        return
    shutil.rmtree(Path(directory) / _PARTS, ignore_errors=True)
    genhtml = shutil.which("genhtml")
    if genhtml and merged:
        result = subprocess.run([genhtml, "--quiet", "--branch-coverage", "-o",
                                 str(Path(directory) / "html"), str(target)],
                                capture_output=True, text=True)
        if result.returncode != 0:
            sys.stderr.write(f"--vostrel-coverage: genhtml failed, {target} is written: "
                             f"{result.stderr.strip()}\n")
