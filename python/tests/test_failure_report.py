"""A failing test on the board reports the board's simulated time and its
last UART output: pytest run on tests that are wrong on purpose."""

import subprocess
import sys
from pathlib import Path


def test_a_failing_board_test_reports_time_and_last_output(image):
    wrong = Path(__file__).with_name("wrong_expectation.py")
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "vostrel_board.pytest_plugin",
         "-p", "no:cacheprovider", "--vostrel-image", image(), str(wrong)],
        capture_output=True, text=True, timeout=120)
    report = run.stdout
    assert run.returncode == 1, report + run.stderr
    assert "2 failed" in report
    # Each failure has its board section, after the error itself.
    sections = report.split("vostrel board")[1:]
    assert len(sections) == 2, report
    timeout, assertion = sections
    assert "Timeout: expected b'gain 9': not within 0.3 s of simulated time" in report
    assert "board: simulated time 0." in timeout
    assert "board: last UART output" in timeout and "Val0=" in timeout
    assert "assert " in report and "board.dac > 1.0" in report
    assert "board: simulated time 0." in assertion and "ADC0 " in assertion
