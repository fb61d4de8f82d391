#!/usr/bin/env bash
# What --coverage and --profile cost: the plain 60 s run (emu_bench) of this
# tree side by side with the build of BASE (default: where this branch left
# main), then the headline run without and with both outputs
# (coverage_bench). Each figure is the median of 5 runs.
#   scripts/bench-coverage.sh [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:-$(git merge-base HEAD main)}
runs=5
image=build/target/VostrelEx/VostrelEx.elf

cmake --preset target >/dev/null && cmake --build --preset target >/dev/null
cmake --preset board >/dev/null && cmake --build --preset board --target emu_bench coverage_bench >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
git archive "$base" | tar -x -C "$tmp"
cmake -S "$tmp" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOSTREL_SANITIZE=OFF >/dev/null
cmake --build "$tmp/build" --target emu_bench >/dev/null

wall() { "$1" "$image" 60 | awk '/^wall/ {print $2}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

before=() after=()
for _ in $(seq "$runs"); do
    before+=("$(wall "$tmp/build/tests/emu/emu_bench")")
    after+=("$(wall build/board/tests/emu/emu_bench)")
done
echo "plain 60 s run, wall seconds: base ${before[*]}, this tree ${after[*]}"
echo "median base $(median "${before[@]}") s, this tree $(median "${after[@]}") s"
build/board/tests/emu/coverage_bench "$image" 60 "$runs"
