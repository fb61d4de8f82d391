"""How fast the board behind the page runs flat out (--web --speed max), for
two builds of the board program side by side: simulated seconds per wall
second, the median of several runs of each, taken in turn.

    python3 tests/web/bench_web_speed.py BEFORE/vostrel-board AFTER/vostrel-board [IMAGE...]

The images default to the demonstration's and the waveform example's in
build/target. Use the `board` preset's builds: the host preset's sanitizers
would measure themselves."""

import os
import statistics
import sys
import time

import webboard

ROUNDS = 5
WARM_UP = 0.5  # wall seconds before measuring
MEASURE = 2.0


def speed(board, image):
    webboard.BOARD = board
    server = webboard.BoardServer("--speed", "max", image=image)
    try:
        page = webboard.PageSocket(server.port)
        page.until(lambda u: u["state"] and u["state"]["seconds"] > 0)
        time.sleep(WARM_UP)
        start_wall = time.monotonic()
        start = page.until(lambda u: u["state"])["state"]["seconds"]
        time.sleep(MEASURE)
        end = page.until(lambda u: u["state"])["state"]["seconds"]
        wall = time.monotonic() - start_wall
        page.close()
        return (end - start) / wall
    finally:
        server.stop()


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    builds = argv[1:3]
    for board in builds:
        if not os.access(board, os.X_OK):
            print("bench_web_speed: %s is not a program" % board, file=sys.stderr)
            return 2
    target = os.environ.get("VOSTREL_TARGET_DIR", "build/target")
    images = argv[3:] or [os.path.join(target, "VostrelEx", "VostrelEx.elf"),
                          os.path.join(target, "examples", "waveform", "Waveform.elf")]
    print("simulated s per wall s, median of %d (min-max)" % ROUNDS)
    print("%-28s %24s %24s" % ("image", "before", "after"))
    for image in images:
        runs = {board: [] for board in builds}
        for _ in range(ROUNDS):
            for board in builds:
                runs[board].append(speed(board, image))
        cells = ["%8.1f (%.1f-%.1f)" % (statistics.median(r), min(r), max(r)) for r in runs.values()]
        print("%-28s %24s %24s" % (os.path.basename(image), *cells))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
