"""How long, in wall time, a wait that times out takes against its
simulated time: expect() on a pattern that never comes, beside a plain run
of the same simulated time, each the median of five runs, and the ratio of
the two, for T = 10, 100 and 1000 simulated seconds (or the SECONDS given).

    PYTHONPATH=build/board/python /usr/bin/python3 python/bench/timeout_ratio.py [IMAGE] [SECONDS...]
"""

import statistics
import sys
import time
from pathlib import Path

from vostrel_board import Board, Timeout

RUNS = 5


def fresh(image):
    board = Board(image, adc0="sine:0.5:1:0.5")
    board.expect(rb"\n\r", timeout=0.5)  # past start-up, reporting
    return board


def timed(wait):
    start = time.perf_counter()
    wait()
    return time.perf_counter() - start


def expect_timeout(board, seconds):
    try:
        board.expect(rb"never sent", timeout=seconds)
    except Timeout:
        return
    raise SystemExit("the pattern came")


def measure(image, seconds):
    waits = {
        "expect, timing out": lambda b: expect_timeout(b, seconds),
        "run": lambda b: b.run(seconds),
    }
    walls = {name: [] for name in waits}
    for _ in range(RUNS):  # side by side, alternating
        for name, wait in waits.items():
            board = fresh(image)
            walls[name].append(timed(lambda: wait(board)))
    medians = {name: statistics.median(times) for name, times in walls.items()}
    print(f"{seconds:g} s of simulated time, median of {RUNS} runs:")
    for name, wall in medians.items():
        print(f"  {name:20} wall {wall:.3f} s   wall/simulated {wall / seconds:.4f}"
              f"   ({seconds / wall:.0f} x real time)")
    print(f"  ratio expect/run     {medians['expect, timing out'] / medians['run']:.2f}", flush=True)


def main():
    image = sys.argv[1] if len(sys.argv) > 1 else str(
        Path(__file__).resolve().parents[2] / "build/target/VostrelEx/VostrelEx.elf")
    for seconds in [float(a) for a in sys.argv[2:]] or [10.0, 100.0, 1000.0]:
        measure(image, seconds)


if __name__ == "__main__":
    main()
