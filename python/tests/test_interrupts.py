"""Ctrl-C and interpreter exit while a board runs, in a child interpreter
that gets a real SIGINT."""

import select
import signal
import subprocess
import sys
import textwrap
import time

import pytest

PROMPT = 0.5  # wall seconds from the signal to the KeyboardInterrupt


def child(code, image):
    # A child started in the background of a non-interactive shell inherits
    # SIGINT ignored, and Python then leaves it so: the child sets it back.
    script = textwrap.dedent(f"""\
        import re, signal, sys, threading, time
        signal.signal(signal.SIGINT, signal.default_int_handler)
        from vostrel_board import Board
        image = {image!r}
    """) + textwrap.dedent(code)
    return subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def line_within(proc, seconds):
    ready, _, _ = select.select([proc.stdout], [], [], seconds)
    return proc.stdout.readline().strip() if ready else None


WAITS = [
    "board.run(100000)",
    "board.expect(rb'NEVER', timeout=1e7)",
    "board.expect_exact(b'NEVER', timeout=1e7)",
    "board.wait_until(lambda: board.dac > 99, timeout=1e7)",
    "board.wait_until(lambda: board.register('T0VAL') == 7, timeout=1e7)",
]


# Each with the firmware busy printing, and idle at start-up (gp2 low).
@pytest.mark.parametrize("inputs, wait", [("", w) for w in WAITS] + [("gp2=False", w) for w in WAITS]
                         + [("gp2=False", "board.expect_quiet(1e7)")]
                         # Python's re, stuck in a search that tries 2^n ways on each line.
                         + [("", "board.expect(re.compile(rb'(.+)+Q\\n'), timeout=1e7)")])
def test_ctrl_c_interrupts_every_wait_promptly_and_leaves_the_board_usable(image, wait, inputs):
    proc = child(f"""
        board = Board(image, {inputs})
        board.run(0.01)
        print("running", flush=True)
        try:
            {wait}
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        reached = board.time
        board.run(0.01)
        went = board.time - reached
        print("usable" if reached > 0.01 and went > 0.0099 else f"not usable {{reached}} {{went}}", flush=True)
    """, image())
    try:
        assert line_within(proc, 60) == "running", proc.stderr.read()
        time.sleep(0.3)  # well inside the wait
        proc.send_signal(signal.SIGINT)
        sent = time.monotonic()
        assert line_within(proc, 10) == "interrupted"
        assert time.monotonic() - sent < PROMPT
        assert line_within(proc, 10) == "usable"
        assert proc.wait(10) == 0
    finally:
        proc.kill()
        proc.wait()


def test_the_interpreter_exits_cleanly_while_a_daemon_thread_runs_a_board(image):
    for _ in range(3):
        proc = child("""
            board = Board(image)
            def spin():
                while True:
                    board.run(0.05)
            threading.Thread(target=spin, daemon=True).start()
            time.sleep(0.2)
            print("leaving", flush=True)
        """, image())
        out, err = proc.communicate(timeout=60)
        assert (proc.returncode, out.strip()) == (0, "leaving"), err
        assert "terminate" not in err


# One long run or wait in the thread, never back in Python before the end,
# and the end an exit status of the script's own.
@pytest.mark.parametrize("wait", WAITS)
def test_the_interpreter_exits_with_its_status_while_a_daemon_thread_is_in_a_long_wait(image, wait):
    proc = child(f"""
        board = Board(image)
        threading.Thread(target=lambda: {wait}, daemon=True).start()
        time.sleep(0.2)
        print("leaving", flush=True)
        sys.exit(3)
    """, image())
    out, err = proc.communicate(timeout=60)
    assert (proc.returncode, out.strip()) == (3, "leaving"), err
    assert "terminate" not in err
