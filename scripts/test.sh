#!/usr/bin/env bash
# Builds the firmware for the chip and every host program, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset target
cmake --build --preset target
cmake --preset host
cmake --build --preset host
ctest --preset host -j"$(nproc)"
