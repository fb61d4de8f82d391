#!/usr/bin/env bash
# Builds the firmware for the chip, every host program and the firmware fuzzer
# (clang), then runs every test, static analysis included. Each configure and
# build is one line that shows its progress (its output only if it fails);
# the tests report as they finish.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/progress.sh
scripts/setup.sh
for preset in target host fuzz; do
    step "configuring the $preset preset" cmake --preset "$preset"
    step "building the $preset preset" cmake --build --preset "$preset"
done
echo "test: every test of the host preset (ctest)" >&2
ctest --preset host -j"$(nproc)"
# The core's and the firmware's tests once more with SRAM served by
# callbacks, as on a machine whose engine is older than 2.1.
step "configuring the fallback preset" cmake --preset fallback
step "building the fallback preset" cmake --build --preset fallback
echo "test: the core's and the firmware's tests on the fallback engine (ctest)" >&2
ctest --preset fallback -j"$(nproc)"
