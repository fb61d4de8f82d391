#!/usr/bin/env bash
# Builds the firmware and the emulated board, then boots the firmware on the
# board in real time with a slowly sweeping input on ADC0, so auto-ranging,
# the band table and the report lines can be watched. Ctrl-C stops it.
# Extra arguments go to the board (see docs/board.md).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build-preset.sh board vostrel-board

# A sine between -0.1 V and 1.3 V with a 40 s period: every gain step
# and every voltage band comes by.
echo "run: the demonstration firmware on the emulated board, a slow sine on ADC0 (Ctrl-C stops)" >&2
exec build/board/emu/vostrel-board build/target/VostrelEx/VostrelEx.elf \
    --adc0 "sine:0.7:0.025:0.6" "$@"
