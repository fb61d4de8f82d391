#!/usr/bin/env bash
# Soaks the firmware: one simulated hour (or SECONDS) at full speed on the
# optimised board, ADC0 on a random walk and random gain commands, every
# pass checked. Prints passes, lines, bytes, stack high-water, warnings,
# wall time and peak memory. A benchmark, not a test.
#
#   scripts/soak.sh [SECONDS] [SEED]
set -euo pipefail

# Checked before anything is installed or built: a soak of no time has no
# speed to print.
seconds=${1:-3600}
seed=${2:-1}
if (($# > 2)) || [[ ! "$seconds" =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ || "$seconds" =~ ^[0.]*$ ||
    ! "$seed" =~ ^[0-9]+$ ]]; then
    echo "soak.sh: SECONDS is a number above 0 and SEED a whole number (usage: scripts/soak.sh [SECONDS] [SEED])" >&2
    exit 2
fi
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build-preset.sh board firmware_soak
exec build/board/tests/soak/firmware_soak build/target/VostrelEx/VostrelEx.elf "$seconds" "$seed"
