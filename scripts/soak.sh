#!/usr/bin/env bash
# Soaks the firmware: one simulated hour (or SECONDS) at full speed on the
# optimised board, ADC0 on a random walk and random gain commands, every
# pass checked. Prints passes, lines, bytes, stack high-water, warnings,
# wall time and peak memory. A benchmark, not a test.
#
#   scripts/soak.sh [SECONDS] [SEED]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build-preset.sh board firmware_soak
exec build/board/tests/soak/firmware_soak build/target/VostrelEx/VostrelEx.elf "${1:-3600}" "${2:-1}"
