"""The emulated board standing in for a device on a serial port, as the
serial-device tests' reset command:

    pty_board.py start STATE_DIR BOARD_PROGRAM IMAGE [BOARD_OPTION...]
    pty_board.py stop STATE_DIR

`start` ends the board it started before (by the process id it kept in
STATE_DIR), starts a new one from reset with `--uart pty`, and points the
link STATE_DIR/port at its pseudo-terminal: the port a test opens after
each reset. The board runs on at real pace after this command has ended.
`stop` ends it.
"""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

_STARTUP_SECONDS = 10.0


def _stop(state):
    pid_file = state / "pid"
    try:
        pid = int(pid_file.read_text())
    except (FileNotFoundError, ValueError):
        return
    pid_file.unlink()
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + _STARTUP_SECONDS
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.01)


def _start(state, program, image, options):
    _stop(state)
    err = state / "board.err"
    with open(err, "wb") as out:
        board = subprocess.Popen([program, image, "--uart", "pty", *options], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=out, start_new_session=True)
    (state / "pid").write_text(str(board.pid))
    deadline = time.monotonic() + _STARTUP_SECONDS
    while time.monotonic() < deadline:
        for line in err.read_text(errors="replace").splitlines():
            if line.startswith("UART on "):
                link = state / "port.new"
                link.unlink(missing_ok=True)
                link.symlink_to(line[len("UART on "):])
                os.replace(link, state / "port")
                return 0
        if board.poll() is not None:
            break
        time.sleep(0.01)
    sys.stderr.write(f"pty_board: the board did not open its pty:\n{err.read_text(errors='replace')}")
    return 1


def main(argv):
    if len(argv) >= 5 and argv[1] == "start":
        return _start(Path(argv[2]), argv[3], argv[4], argv[5:])
    if len(argv) == 3 and argv[1] == "stop":
        _stop(Path(argv[2]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
