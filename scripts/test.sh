#!/usr/bin/env bash
# Builds the firmware for the chip, every host program and the firmware fuzzer
# (clang), then runs every test, static analysis included.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset target
cmake --build --preset target
cmake --preset host
cmake --build --preset host
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset host -j"$(nproc)"
# The core's and the firmware's tests once more with SRAM served by
# callbacks, as on a machine whose engine is older than 2.1.
cmake --preset fallback
cmake --build --preset fallback
ctest --preset fallback -j"$(nproc)"
