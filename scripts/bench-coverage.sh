#!/usr/bin/env bash
# What --coverage and --profile cost: the headline run without and with
# both outputs (coverage_bench), each the median of 5 runs, and their
# ratio. For the board's speed against another revision, side by side,
# see scripts/bench.sh --against REV.
#   scripts/bench-coverage.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-preset.sh board coverage_bench
build/board/tests/emu/coverage_bench build/target/VostrelEx/VostrelEx.elf 60 5
