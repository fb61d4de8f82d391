"""The pin trace read by a logic analyser's software: sigrok-cli's VCD input
and its own UART decoder turn the board's TxD and RxD back into exactly the
bytes the board sent and the bytes it was given, at the firmware's line
format and at another with parity and two stop bits."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

BOARD = os.environ["VOSTREL_BOARD_PROGRAM"]
DEMO = Path(os.environ["VOSTREL_TARGET_DIR"]) / "VostrelEx" / "VostrelEx.elf"
PROGRAMS = Path(os.environ["VOSTREL_TEST_PROGRAMS"])
# The trace ticks in nanoseconds; sigrok takes every tick as a sample unless
# told to take fewer. 100 ns leaves a thousand samples a bit at 9 600 baud.
DOWNSAMPLE = 100

# Divisor 33 of the 10.24 MHz clock, 32 clocks a bit: 9 696.97 baud.
DEMO_LINE = "baudrate=9697"
# Divisor 8: 40 000 baud, 7 data bits, even parity, two stop bits.
SEVEN_EVEN_LINE = "baudrate=40000:data_bits=7:parity=even:stop_bits=2"


@pytest.fixture(scope="module", autouse=True)
def sigrok():
    assert shutil.which("sigrok-cli"), "sigrok-cli is not installed (scripts/setup.sh installs it)"


def run_board(image, tmp, seconds, uart_in, *options):
    uart, pins = tmp / "uart.bin", tmp / "pins.vcd"
    args = [BOARD, str(image), "--speed", "max", "--seconds", str(seconds),
            "--uart", f"file:{uart}", "--trace-pins", str(pins), *options]
    for text in uart_in:
        args += ["--uart-in", text]
    done = subprocess.run(args, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return uart.read_bytes(), pins, done.stderr


def sigrok_cli(pins, pin, line, *what):
    channel = {"tx": "txd", "rx": "rxd"}[pin]
    args = ["sigrok-cli", "-I", f"vcd:downsample={DOWNSAMPLE}", "-i", str(pins),
            "-P", f"uart:{pin}={channel}:{line}", *what]
    done = subprocess.run(args, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return done.stdout


def decoded(pins, pin, line):
    return sigrok_cli(pins, pin, line, "-B", f"uart={pin}")


def parity_annotations(pins, pin, line):
    text = sigrok_cli(pins, pin, line, "-A", f"uart={pin}-parity-ok:{pin}-parity-err").decode()
    return text.count("Parity bit"), text.count("Parity error")


def given(uart_in):
    return b"".join(text.rsplit("@", 1)[0].encode() for text in uart_in)


# Gain commands, one of them two characters at once. As on the chip the
# second lands while the first still waits in COMRX and is lost, yet it
# crossed RxD; held back, it lands once there is room.
@pytest.mark.parametrize("rx, lost", [("line", 1), ("hold", 0)])
def test_demonstration_txd_and_rxd_decode_to_the_bytes_sent_and_given(tmp_path, rx, lost):
    if not DEMO.exists():
        pytest.skip(f"{DEMO} is not built (cmake --preset target && cmake --build --preset target)")
    uart_in = ["3@0.5", "15@1.2", "0@2.1"]
    sent, pins, report = run_board(DEMO, tmp_path, 3, uart_in, "--uart-rx", rx)
    assert f"{lost} lost to overruns" in report
    assert len(sent) > 2000 and b"ADC0" in sent
    assert decoded(pins, "tx", DEMO_LINE) == sent
    assert decoded(pins, "rx", DEMO_LINE) == given(uart_in)


def test_another_format_decodes_with_its_parity_right(tmp_path):
    uart_in = ["Hello, 7E2!@0.01", "xyz@0.03"]
    sent, pins, _ = run_board(PROGRAMS / "uartformat.elf", tmp_path, 0.05, uart_in)
    assert sent == b"7E2\n\r" + given(uart_in)  # the program echoes what it receives
    assert decoded(pins, "tx", SEVEN_EVEN_LINE) == sent
    assert decoded(pins, "rx", SEVEN_EVEN_LINE) == given(uart_in)
    for pin, count in (("tx", len(sent)), ("rx", len(given(uart_in)))):
        assert parity_annotations(pins, pin, SEVEN_EVEN_LINE) == (count, 0), pin
        # Read as odd parity every parity bit is wrong: the bit is there,
        # and it is the even one.
        assert parity_annotations(pins, pin, SEVEN_EVEN_LINE.replace("even", "odd")) == (0, count), pin
