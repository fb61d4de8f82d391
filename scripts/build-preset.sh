#!/usr/bin/env bash
# Configures and builds one preset quietly, the firmware image first: what
# every script that runs the board needs before it starts.
#
#   scripts/build-preset.sh PRESET [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:?usage: scripts/build-preset.sh PRESET [TARGET...]}
shift
targets=()
(($#)) && targets=(--target "$@")
cmake --preset target >/dev/null
cmake --build --preset target >/dev/null
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" "${targets[@]}" >/dev/null
