#!/usr/bin/env bash
# Fuzzes the firmware for longer than the tests do: builds the image and the
# fuzz preset, then runs the fuzzer for SECONDS (default 600) in JOBS
# processes (default 4), keeping its corpus in build/fuzz-run.
#
#   scripts/fuzz.sh [SECONDS] [JOBS]
set -euo pipefail

# Checked before anything is installed or built. libFuzzer takes 0 seconds
# for "no limit", so 0 is refused rather than passed on.
seconds=${1:-600}
jobs=${2:-4}
if (($# > 2)) || [[ ! "$seconds" =~ ^[1-9][0-9]*$ || ! "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz.sh: SECONDS and JOBS are whole numbers from 1 (usage: scripts/fuzz.sh [SECONDS] [JOBS])" >&2
    exit 2
fi
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build-preset.sh fuzz
exec tests/fuzz/run_firmware_fuzz.sh build/fuzz build/fuzz-run "$seconds" "$jobs"
