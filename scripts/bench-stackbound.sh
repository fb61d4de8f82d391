#!/usr/bin/env bash
# How long vostrel-stackbound takes on the demonstration image with a deep
# recursion: __d_vfprintf's put function printing again (it then calls
# itself from every place it writes a character), at depths 5, 10, 100 and
# 1000. Each figure is the median of --runs runs (5), this tree's program
# beside REV's, both built alike (Release, tools/stackbound alone), run in
# turn; with the reset entry's bound or why there is none.
#
#   scripts/bench-stackbound.sh [--against REV] [--runs N]
#
# REV: by default the revision before the recursion was solved by its
# components (tools/stackbound/DeepestChain.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/bench-stackbound.sh [--against REV] [--runs N]" >&2
    exit 2
}
against="" runs=5
while (($#)); do
    case $1 in
    --against) (($# >= 2)) || usage; against=$2; shift 2 ;;
    --runs) (($# >= 2)) || usage; runs=$2; shift 2 ;;
    *) usage ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench-stackbound: --runs wants a whole number, not '$runs'" >&2; exit 2; }
if [[ -z $against ]]; then
    added=$(git log --diff-filter=A --format=%H -1 -- tools/stackbound/DeepestChain.cpp)
    [[ -n $added ]] || { echo "bench-stackbound: give --against REV" >&2; exit 2; }
    against=$added^
fi
rev=$(git rev-parse --verify --quiet "$against^{commit}") ||
    { echo "bench-stackbound: no revision '$against'" >&2; exit 2; }
image=build/target/VostrelEx/VostrelEx.elf
[[ -f $image ]] || { echo "bench-stackbound: no $image: build the target preset first" >&2; exit 2; }

out=build/bench/stackbound
mkdir -p "$out"
build() {  # SOURCE_TREE NAME: the program, built into $out/NAME
    cmake -S "$1/tools/stackbound" -B "$out/$2" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$out/$2" -j6 --target vostrel-stackbound >/dev/null
}
rm -rf "$out/src-before"
mkdir -p "$out/src-before"
git archive "$rev" tools/stackbound emu | tar -x -C "$out/src-before"
build "$out/src-before" before
build . after

# One run: its milliseconds, then the reset entry's outcome.
run() {  # PROGRAM NOTES
    local start end
    start=$(date +%s%N)
    "$1" "$image" --annotations startup/VostrelFrame.stack --annotations "$2" >"$out/report" 2>&1 || true
    end=$(date +%s%N)
    echo "$(((end - start) / 1000000))"
    grep -m1 -o 'reset (__program_start) on the system stack: [^,]*' "$out/report" |
        sed 's/.*system stack: //' | cut -c1-44
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

printf '%-6s  %10s  %-44s  %10s  %s\n' depth "before ms" "before: reset bound" "after ms" "after: reset bound"
for depth in 5 10 100 1000; do
    notes=$out/depth$depth.stack
    printf 'calls __d_vfprintf __d_vfprintf\nrecursion __d_vfprintf %s\n' "$depth" >"$notes"
    : >"$out/before.ms"
    : >"$out/after.ms"
    for ((i = 0; i < runs; i++)); do
        for which in before after; do
            { read -r ms; read -r outcome; } < <(run "$out/$which/vostrel-stackbound" "$notes")
            echo "$ms" >>"$out/$which.ms"
            echo "$outcome" >"$out/$which.outcome"
        done
    done
    printf '%-6s  %10s  %-44s  %10s  %s\n' "$depth" "$(median <"$out/before.ms")" "$(cat "$out/before.outcome")" \
        "$(median <"$out/after.ms")" "$(cat "$out/after.outcome")"
done
echo "before: $(git rev-parse --short "$rev"), after: this tree"
