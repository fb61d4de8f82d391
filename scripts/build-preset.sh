#!/usr/bin/env bash
# Configures and builds one preset, the firmware image first: what every
# script that runs the board needs before it starts. Each step prints one
# line (on a terminal kept up to date with the build's [done/total] count)
# and keeps its output to itself, unless it fails: then all of it follows.
#
#   scripts/build-preset.sh PRESET [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:?usage: scripts/build-preset.sh PRESET [TARGET...]}
shift
targets=()
(($#)) && targets=(--target "$@")

source scripts/progress.sh
step "configuring the firmware (target preset)" cmake --preset target
step "building the firmware (target preset)" cmake --build --preset target
step "configuring the $preset preset" cmake --preset "$preset"
step "building ${*:-everything} ($preset preset)" cmake --build --preset "$preset" "${targets[@]}"
