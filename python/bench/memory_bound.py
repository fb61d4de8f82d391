"""Memory of boards that run for long: the demonstration firmware, whose
UART output nobody reads, and the waveform generator's 90 Hz triangle, which
changes the DAC all the time. Prints the process's peak memory as they run.

    PYTHONPATH=build/board/python /usr/bin/python3 python/bench/memory_bound.py [MINUTES]
"""

import resource
import sys
from pathlib import Path

from vostrel_board import Board

TARGET = Path(__file__).resolve().parents[2] / "build/target"


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main():
    minutes = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    demo = Board(TARGET / "VostrelEx/VostrelEx.elf", adc0="sine:0.5:1:0.5")
    wave = Board(TARGET / "examples/waveform/Waveform.elf")
    wave.expect(rb"Hz\n")
    wave.send(b"t9")
    print("simulated   peak memory   demo: unread / dropped UART bytes")
    for minute in range(1, minutes + 1):
        demo.run(60)
        wave.run(60)
        wave.read()
        unread = len(demo._board.unread())
        print(f"{minute:4d} min   {peak_mib():7.1f} MiB   {unread} / {demo.uart_dropped}")


if __name__ == "__main__":
    main()
