"""The serial-device side of the package: the Board's waits on a real
serial port (here a pty whose far end the test plays), and the pytest
plugin running the demonstration's tests against the emulated board
standing in for a device on its own `--uart pty`, at real pace."""

import os
import subprocess
import sys
import termios
import threading
from pathlib import Path

import pytest

from vostrel_board import Timeout
from vostrel_board.serial_device import SerialDevice, UnexpectedOutput, device_factory

ROOT = Path(__file__).resolve().parents[2]
PTY_BOARD = Path(__file__).with_name("pty_board.py")
BOARD_PROGRAM = os.environ.get("VOSTREL_BOARD_PROGRAM", str(ROOT / "build/host/emu/vostrel-board"))


@pytest.fixture
def line():
    """(device, far end): a SerialDevice on a pty, and the fd that plays the board."""
    far, near = os.openpty()
    device = SerialDevice(os.ttyname(near))
    yield device, far
    device.close()
    os.close(near)
    os.close(far)


def later(seconds, far, data):
    threading.Timer(seconds, os.write, (far, data)).start()


def test_the_port_runs_at_the_demonstrations_character_format(line):
    device, _ = line
    attributes = termios.tcgetattr(device._serial.fd)
    cflag = attributes[2]
    assert cflag & termios.CSIZE == termios.CS8
    assert not cflag & (termios.PARENB | termios.CSTOPB)
    assert attributes[4] == attributes[5] == termios.B9600


def test_expect_consumes_up_to_the_match_and_the_next_wait_goes_on_from_there(line):
    device, far = line
    os.write(far, b"one 1\ntwo 2\n")
    assert device.expect(rb"(\w+) (\d)").group(1) == b"one"
    assert device.expect("two (\\d)").group(1) == "2"  # str patterns match the bytes as Latin-1
    later(0.05, far, b"three 3\n")
    assert device.expect(rb"three").start() == 1  # after the line feed left unconsumed
    assert device.read() == b" 3\n"


def test_a_list_of_patterns_gives_the_one_that_matched_first(line):
    device, far = line
    os.write(far, b"ready\nerror 5\n")
    index, match = device.expect([rb"error (\d)", rb"ready"])
    assert (index, match.group(0)) == (1, b"ready")
    index, match = device.expect([rb"error (\d)", rb"ready"])
    assert (index, match.group(1)) == (0, b"5")


def test_an_unwanted_pattern_raises_as_soon_as_it_comes_ahead_of_the_wanted_one(line):
    device, far = line
    os.write(far, b"ok\n")
    assert device.expect(rb"ok", not_matching=rb"panic").group(0) == b"ok"  # it may come later
    os.write(far, b"panic: 3\nok\n")
    with pytest.raises(UnexpectedOutput, match="panic"):
        device.expect(rb"ok", timeout=0.2, fail=[rb"never", rb"panic"])


def test_expect_exact_takes_the_text_literally(line):
    device, far = line
    os.write(far, b"a+b (c) a.b\n")
    assert device.expect_exact("(c)").start() == 4
    with pytest.raises(Timeout):
        device.expect_exact(b"a*b", timeout=0.05)


def test_expect_line_gives_whole_lines_without_their_ends(line):
    device, far = line
    os.write(far, b"first\n\r\rsecond\n\rthird")
    assert device.expect_line() == b"first"
    assert device.expect_line() == b"second"
    with pytest.raises(Timeout):
        device.expect_line(timeout=0.05)  # "third" has no line feed yet
    later(0.02, far, b" end\n")
    assert device.expect_line() == b"third end"


def test_expect_quiet_passes_on_silence_and_fails_on_a_byte(line):
    device, far = line
    device.expect_quiet(0.05)
    later(0.02, far, b"!")
    with pytest.raises(UnexpectedOutput, match=r"unexpected output on the UART \(/dev/"):
        device.expect_quiet(1.0)


def test_wait_until_is_asked_again_as_output_comes(line):
    device, far = line
    later(0.03, far, b"x" * 10)
    assert device.wait_until(lambda: len(device.recent_output) >= 10, timeout=2.0)
    with pytest.raises(Timeout, match="wall-clock"):
        device.wait_until(lambda: False, timeout=0.05)


def test_a_timeout_is_the_boards_own_with_the_output_it_saw(line):
    device, far = line
    os.write(far, b"partial")
    with pytest.raises(Timeout) as caught:
        device.expect(rb"whole", timeout=0.05)
    assert caught.value.output == b"partial"
    assert caught.value.reason == "time"
    assert caught.value.device == device.port
    assert f"of wall-clock time ({device.port} open for " in str(caught.value)


def test_send_reaches_the_far_end(line):
    device, far = line
    device.send("3")
    device.send(b"\x01")
    got = b""
    while len(got) < 2:
        got += os.read(far, 16)
    assert got == b"3\x01"


@pytest.mark.parametrize("use", [
    lambda d: d.register("ADC0CON"),
    lambda d: d.dac,
    lambda d: d.time,
    lambda d: d.run(1.0),
    lambda d: d.memory(0x40000, 4),
    lambda d: setattr(d, "adc0", 0.5),
])
def test_what_only_the_emulated_board_has_skips_the_test(line, use):
    device, _ = line
    with pytest.raises(pytest.skip.Exception, match="needs the emulated board"):
        use(device)


def test_the_fixture_skips_a_test_that_sets_up_an_emulated_board(line):
    device, _ = line
    make = device_factory(device.port, 9600, None, [])
    with pytest.raises(pytest.skip.Exception, match=r"adc0=0\.45 needs the emulated board"):
        make(adc0=0.45)
    with pytest.raises(pytest.skip.Exception, match="image="):
        make(image="other.elf")


def run_pytest(args, cwd):
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-rs", "-p", "no:cacheprovider", *args],
                          cwd=cwd, capture_output=True, text=True, timeout=600)


def test_a_failing_reset_command_is_told(line, tmp_path):
    device, _ = line
    (tmp_path / "test_one.py").write_text("def test_one(vostrel_board):\n    vostrel_board()\n")
    done = run_pytest(["-p", "vostrel_board.pytest_plugin", "--vostrel-port", device.port,
                       "--vostrel-reset-cmd", "echo unplugged; exit 3", str(tmp_path)], tmp_path)
    assert done.returncode != 0
    assert "--vostrel-reset-cmd 'echo unplugged; exit 3' failed with status 3: unplugged" in done.stdout


def test_one_device_is_not_shared_between_workers(line, tmp_path):
    device, _ = line
    (tmp_path / "test_one.py").write_text("def test_one(vostrel_board):\n    vostrel_board()\n")
    done = run_pytest(["-p", "vostrel_board.pytest_plugin", "-n", "2", "--vostrel-port", device.port,
                       str(tmp_path)], tmp_path)
    assert done.returncode == pytest.ExitCode.USAGE_ERROR
    assert "one device takes one test at a time" in done.stderr


@pytest.mark.parametrize("args, says", [
    (["--vostrel-baud", "19200"], "--vostrel-baud: there is no --vostrel-port"),
    (["--vostrel-reset-cmd", "true"], "--vostrel-reset-cmd: there is no --vostrel-port"),
    (["--vostrel-port", "/dev/null", "--vostrel-baud", "0"], "--vostrel-baud: 0 is no baud rate"),
])
def test_options_that_cannot_work_are_refused_before_any_test(tmp_path, args, says):
    (tmp_path / "test_one.py").write_text("def test_one():\n    pass\n")
    done = run_pytest(["-p", "vostrel_board.pytest_plugin", *args, str(tmp_path)], tmp_path)
    assert done.returncode == pytest.ExitCode.USAGE_ERROR
    assert says in done.stderr


def test_the_demonstrations_tests_pass_on_the_board_standing_in_for_a_device(tmp_path, image):
    # The board holds its start-up input low for its first second: long
    # enough for the port to be opened again after each reset, so that
    # the first line is seen whole.
    reset = " ".join([sys.executable, str(PTY_BOARD), "start", str(tmp_path), BOARD_PROGRAM, image(),
                      "--adc0", "1.0", "--gp2", "high@1"])
    try:
        done = run_pytest(["--vostrel-port", str(tmp_path / "port"), "--vostrel-reset-cmd", reset,
                           "demo/test_demo.py", "-k",
                           "first_report or echoed_whatever or start_up or dac_follows"], ROOT / "examples")
    finally:
        subprocess.run([sys.executable, str(PTY_BOARD), "stop", str(tmp_path)], check=True)
    assert "2 passed, 2 skipped" in done.stdout, done.stdout + done.stderr
    assert "marked board_only: needs the emulated board" in done.stdout
    assert "adc0=0.2 needs the emulated board" in done.stdout
