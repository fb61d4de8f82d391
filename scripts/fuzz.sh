#!/usr/bin/env bash
# Fuzzes the firmware for longer than the tests do: builds the image and the
# fuzz preset, then runs the fuzzer for SECONDS (default 600) in JOBS
# processes (default 4), keeping its corpus in build/fuzz-run.
#
#   scripts/fuzz.sh [SECONDS] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build-preset.sh fuzz
exec tests/fuzz/run_firmware_fuzz.sh build/fuzz build/fuzz-run "${1:-600}" "${2:-4}"
