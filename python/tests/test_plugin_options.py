"""The pytest plugin's session options, on tests run in a child pytest:
coverage of the whole session, a failing test's artefacts, and a failure
while another thread still runs the board."""

import subprocess
import sys
import textwrap

import pytest

TESTS = """\
    def test_passes(vostrel_board):
        vostrel_board(adc0=0.45).expect(rb"ADC0 ", timeout=0.5)

    def test_fails(vostrel_board):
        board = vostrel_board(adc0=0.45)
        board.expect(rb"Val3=", timeout=0.5)
        assert board.dac > 9
"""


def pytest_run(tmp_path, image, tests, *options, env=None):
    (tmp_path / "test_wrong.py").write_text(textwrap.dedent(tests))
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "vostrel_board.pytest_plugin", "-p", "no:cacheprovider",
         "--rootdir", str(tmp_path), "--vostrel-image", image, *options, str(tmp_path / "test_wrong.py")],
        capture_output=True, text=True, timeout=300, cwd=tmp_path, env=env)


@pytest.mark.parametrize("workers", [[], ["-n", "auto"]], ids=["one process", "xdist"])
def test_a_failing_test_leaves_its_output_its_trace_and_the_sessions_coverage(image, tmp_path, workers,
                                                                              monkeypatch):
    monkeypatch.setenv("PYTEST_XDIST_AUTO_NUM_WORKERS", "2")
    run = pytest_run(tmp_path, image(), TESTS, "--vostrel-coverage", "cov", "--vostrel-artifacts", "art",
                     "--vostrel-trace-failed", *workers)
    assert run.returncode == 1, run.stdout + run.stderr
    assert "1 failed, 1 passed" in run.stdout
    assert f"board: image {image()}" in run.stdout

    art = tmp_path / "art"
    kept = sorted(p.name for p in art.iterdir())
    assert kept == ["test_wrong.py_test_fails.uart", "test_wrong.py_test_fails.vcd"]
    assert (art / kept[0]).read_bytes().endswith(b"Val3=")  # up to where the test failed
    vcd = (art / kept[1]).read_text()
    assert "$enddefinitions" in vcd and " tx [7:0] $end" in vcd

    # Both boards' counts in one tracefile: main ran once on each.
    info = (tmp_path / "cov" / "coverage.info").read_text()
    record = info[info.index("/VostrelEx/main.cpp\n"):]
    record = record[:record.index("end_of_record")]
    assert "FNDA:2,main\n" in record
    assert not (tmp_path / "cov" / ".parts").exists()
    if subprocess.run(["sh", "-c", "command -v genhtml"], capture_output=True).returncode == 0:
        assert (tmp_path / "cov" / "html" / "index.html").exists()


def test_a_failing_test_keeps_no_trace_unless_asked(image, tmp_path):
    run = pytest_run(tmp_path, image(), TESTS, "--vostrel-artifacts", "art")
    assert run.returncode == 1, run.stdout + run.stderr
    assert [p.name for p in (tmp_path / "art").iterdir()] == ["test_wrong.py_test_fails.uart"]


@pytest.mark.parametrize("options, words", [
    (["--vostrel-trace-failed"], "--vostrel-trace-failed needs --vostrel-artifacts"),
    (["--vostrel-artifacts", "test_wrong.py"], "is not a directory"),
])
def test_wrong_option_values_stop_the_session_before_any_test(image, tmp_path, options, words):
    run = pytest_run(tmp_path, image(), TESTS, *options)
    assert run.returncode == 4, run.stdout + run.stderr
    assert words in run.stderr


def test_a_failure_while_another_thread_runs_the_board_is_reported_and_the_session_goes_on(image, tmp_path):
    run = pytest_run(tmp_path, image(), """\
        import threading
        import time

        def test_fails_while_busy(vostrel_board):
            board = vostrel_board()
            threading.Thread(target=board.run, args=(1e5,), daemon=True).start()
            time.sleep(0.2)
            assert False, "wrong on purpose"

        def test_after_it(vostrel_board):
            vostrel_board(adc0=0.45).expect(rb"ADC0 ", timeout=0.5)
    """)
    assert run.returncode == 1, run.stdout + run.stderr
    assert "INTERNALERROR" not in run.stdout + run.stderr
    assert "1 failed, 1 passed" in run.stdout
    assert "board: the board was still running in another thread" in run.stdout
