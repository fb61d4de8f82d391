#!/usr/bin/env bash
# The board's speed and the firmware's footprint, from one run of this script:
# the engine and its SRAM mode, the speed of the headline run (600 simulated
# seconds at --speed max) as the median of 5 runs, the same with
# --no-idle-skip (over 60 simulated seconds, as it runs a hundred times
# slower), the UART bytes and instruction counts, the system-stack
# high-water, flash bytes by component and the firmware's CPU work per
# report line (instructions run from one line feed to the next, waits
# skipped), and the speed of the super-loop example (examples/ticker, this
# tree's image on every board) over --ticker-seconds.
#
#   scripts/bench.sh [--against REV] [--fallback] [--runs N] [--seconds S] [--no-skip-seconds S]
#                    [--ticker-seconds S]
#
# Beside this tree stands the same tree built with no alignment checks at all
# (VOSTREL_UNCHECKED_ALIGNMENT, a build for measuring only): the limit the
# checks are measured against, printed as the fidelity ratio (speed checked /
# speed unchecked).
#
# --against REV also builds that revision (under build/bench/) and prints its
# figures beside this tree's, running the boards in turn, so that all see
# the machine alike. Every build must send the same UART bytes on each
# workload as this tree, and this tree the same with --no-idle-skip as
# without, or the bench stops, naming the builds and the workload, before
# it prints any figure (exit status 1): a speed measured on other output is
# no comparison. --fallback adds this tree built as where no Unicorn 2.1
# can be had (VOSTREL_ENGINE_FALLBACK: the system's engine, SRAM through
# callbacks).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/bench.sh [--against REV] [--fallback] [--runs N] [--seconds S] [--no-skip-seconds S]" \
        "[--ticker-seconds S]" >&2
    exit 2
}
against="" fallback=0 runs=5 seconds=600 noskip_seconds=60 ticker_seconds=20
while (($#)); do
    case $1 in
    --against) (($# >= 2)) || usage; against=$2; shift 2 ;;
    --fallback) fallback=1; shift ;;
    --runs) (($# >= 2)) || usage; runs=$2; shift 2 ;;
    --seconds) (($# >= 2)) || usage; seconds=$2; shift 2 ;;
    --no-skip-seconds) (($# >= 2)) || usage; noskip_seconds=$2; shift 2 ;;
    --ticker-seconds) (($# >= 2)) || usage; ticker_seconds=$2; shift 2 ;;
    *) usage ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench: --runs wants a whole number of runs, not '$runs'" >&2; exit 2; }
for s in "$seconds" "$noskip_seconds" "$ticker_seconds"; do
    [[ $s =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "bench: seconds must be a number, not '$s'" >&2; exit 2; }
done
if [[ -n $against ]]; then
    rev=$(git rev-parse --verify --quiet "$against^{commit}") || { echo "bench: no revision '$against'" >&2; exit 2; }
fi

headline=(--speed max --seconds "$seconds" --adc0 sine:0.7:0.025:0.6)
noskip=(--speed max --seconds "$noskip_seconds" --adc0 sine:0.7:0.025:0.6 --no-idle-skip)
ticker=(--speed max --seconds "$ticker_seconds" --uart-in 'hello@2.5')
ticker_image=build/target/examples/ticker/Ticker.elf
out=build/bench
mkdir -p "$out"

# A tree's image, board and benchmark program, built quietly: the board by
# the board preset, or in BUILD_DIR configured with the extra arguments.
build_tree() {  # TREE [BUILD_DIR CMAKE_ARGUMENTS...]
    local tree=$1 dir=${2:-}
    shift $(($# > 1 ? 2 : 1))
    (cd "$tree" &&
        cmake --preset target >/dev/null && cmake --build --preset target >/dev/null &&
        if [[ -n $dir ]]; then
            cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOSTREL_SANITIZE=OFF \
                -DVOSTREL_TARGET_DIR="$PWD/build/target" "$@" >/dev/null
        else
            cmake --preset board >/dev/null
        fi &&
        cmake --build "${dir:-build/board}" -j"$(nproc)" --target vostrel-board emu_bench >/dev/null) ||
        { echo "bench: the build in $tree failed" >&2; exit 1; }
}

# Each column: its source tree (image, map) and its board's build directory.
trees=(.) builds=(build/board) names=("this tree")
trees+=(.) builds+=("$out/unchecked") names+=("this tree, no alignment checks")
if ((fallback)); then
    trees+=(.) builds+=("$out/fallback") names+=("this tree, fallback engine")
fi
if [[ -n $against ]]; then
    dir=$out/against-${rev:0:12}
    if [[ ! -x $dir/build/board/emu/vostrel-board ]]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        git archive "$rev" | tar -x -C "$dir"
    fi
    # The same engine copy as this tree, where that revision uses one.
    if [[ -d build/engine && ! -e $dir/build/engine ]]; then
        mkdir -p "$dir/build"
        ln -s "$PWD/build/engine" "$dir/build/engine"
    fi
    trees+=("$dir") builds+=("$dir/build/board") names+=("${against} (${rev:0:12})")
fi
build_tree .
build_tree . "$out/unchecked" -DVOSTREL_UNCHECKED_ALIGNMENT=ON
((fallback)) && build_tree . "$out/fallback" -DVOSTREL_ENGINE_FALLBACK=ON
[[ -n $against ]] && build_tree "$dir"

board() { echo "${builds[$1]}/emu/vostrel-board"; }
board_bench() { echo "${builds[$1]}/tests/emu/emu_bench"; }
image() { echo "${trees[$1]}/build/target/VostrelEx/VostrelEx.elf"; }
field() { sed -n "s/^$1 *//p" "$2" | head -n 1; }  # a line of the board's report
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Two UART outputs that had to be the same are not: the bench stops, before
# any figure is printed.
stop_on_other_output() {  # WHAT FILE_A FILE_B
    echo "bench: $1: the UART bytes differ ($2, $3);" \
        "no figures, as a speed measured on other output is no comparison" >&2
    exit 1
}

# speeds[i] collects tree i's factors, one run of each tree in turn, of
# the tree's own image or (with --image) of one image on every board. After
# each round every tree's UART output must be this tree's.
run_series() {  # LABEL WORKLOAD [--image IMAGE] BOARD_ARGUMENTS...
    local label=$1 workload=$2 the_image=""
    shift 2
    if [[ $1 == --image ]]; then the_image=$2; shift 2; fi
    local i r
    for i in "${!trees[@]}"; do : >"$out/speeds-$label-$i"; done
    for ((r = 0; r < runs; r++)); do
        for i in "${!trees[@]}"; do
            "$(board "$i")" "${the_image:-$(image "$i")}" "$@" >"$out/uart-$label-$i" 2>"$out/report-$label-$i" ||
                { echo "bench: the board of ${names[$i]} failed:" >&2; cat "$out/report-$label-$i" >&2; exit 1; }
            field speed "$out/report-$label-$i" | awk '{ print $1 }' >>"$out/speeds-$label-$i"
        done
        for i in "${!trees[@]}"; do
            cmp -s "$out/uart-$label-0" "$out/uart-$label-$i" ||
                stop_on_other_output "${names[$i]} against ${names[0]} on $workload" \
                    "$out/uart-$label-0" "$out/uart-$label-$i"
        done
    done
}

headline_workload="vostrel-board VostrelEx.elf ${headline[*]}"
noskip_workload="vostrel-board VostrelEx.elf ${noskip[*]}"
ticker_workload="vostrel-board Ticker.elf ${ticker[*]}"
echo "bench: headline run: $headline_workload, $runs runs each, in turn" >&2
run_series idle "$headline_workload" "${headline[@]}"
echo "bench: $noskip_workload, $runs runs each, in turn" >&2
run_series noskip "$noskip_workload" "${noskip[@]}"
# Without the skip the firmware must do as with it, over the shorter run:
# the first bytes, as many as the shorter output has.
for i in "${!trees[@]}"; do
    n=$(stat -c %s "$out/uart-idle-$i" "$out/uart-noskip-$i" | sort -n | head -n 1)
    cmp -s -n "$n" "$out/uart-idle-$i" "$out/uart-noskip-$i" ||
        stop_on_other_output "${names[$i]} with --no-idle-skip against without, on $noskip_workload" \
            "$out/uart-idle-$i" "$out/uart-noskip-$i"
done
echo "bench: $ticker_workload, $runs runs each, in turn" >&2
run_series ticker "$ticker_workload" --image "$ticker_image" "${ticker[@]}"

row() { printf '%-34s' "$1"; shift; for v in "$@"; do printf ' %-32s' "$v"; done; printf '\n'; }
column() {  # the value of $1 (a function) for every tree
    local i
    for i in "${!trees[@]}"; do "$1" "$i"; done
}
bench_of() {  # a line of emu_bench's figures for a short headline run
    local line
    line=$("$(board_bench "$1")" "$(image "$1")" 60 --adc0 sine:0.7:0.025:0.6 2>/dev/null |
        sed -n "s/^$2  *//p")
    echo "${line:-not reported by that build}"
}
engine_of() { bench_of "$1" engine; }
per_line_of() { bench_of "$1" "run per line" | awk '{ print $1 == "not" ? $0 : $1 " instructions" }'; }
speed_of() { echo "$(median <"$out/speeds-idle-$1")x"; }
runs_of() { paste -sd' ' "$out/speeds-idle-$1"; }
noskip_of() { echo "$(median <"$out/speeds-noskip-$1")x"; }
noskip_runs_of() { paste -sd' ' "$out/speeds-noskip-$1"; }
ticker_of() { echo "$(median <"$out/speeds-ticker-$1")x"; }
ticker_runs_of() { paste -sd' ' "$out/speeds-ticker-$1"; }
hooks_of() { bench_of "$1" "instruction hooks"; }
fidelity_of() {  # this column's speed against the unchecked build's
    awk -v a="$(median <"$out/speeds-idle-$1")" -v b="$(median <"$out/speeds-idle-1")" \
        'BEGIN { printf "%.2f\n", a / b }'
}
instructions_of() { field instructions "$out/report-idle-$1" | awk '{ print $1 }'; }
noskip_instructions_of() { field instructions "$out/report-noskip-$1" | awk '{ print $1 }'; }
uart_of() { field UART "$out/report-idle-$1" | awk '{ print $1 " bytes" }'; }
stack_of() { field "system stack" "$out/report-idle-$1" | awk '{ print $1 " of " $3 " bytes" }'; }
map_of() { echo "${trees[$1]}/build/target/VostrelEx/VostrelEx.map"; }
flash_of() {  # $2: the component's name as the awk script prints it
    awk -v flash_base=$((0x80000)) -v flash_size=$((0x10000)) -f scripts/flash-by-component.awk "$(map_of "$1")" |
        sed -n "s/^  $2  *//p"
}
mapfile -t flash_parts < <(awk -v flash_base=0 -v flash_size=0 -f scripts/flash-by-component.awk /dev/null |
    sed 's/^  //; s/  *[0-9]*$//')

echo
row "" "${names[@]}"
mapfile -t v < <(column engine_of); row "engine" "${v[@]}"
mapfile -t v < <(column speed_of); row "speed, median of $runs" "${v[@]}"
mapfile -t v < <(column runs_of); row "  runs" "${v[@]}"
mapfile -t v < <(column fidelity_of); row "  against no alignment checks" "${v[@]}"
mapfile -t v < <(column noskip_of); row "speed --no-idle-skip (${noskip_seconds} s)" "${v[@]}"
mapfile -t v < <(column noskip_runs_of); row "  runs" "${v[@]}"
mapfile -t v < <(column ticker_of); row "super-loop example (${ticker_seconds} s)" "${v[@]}"
mapfile -t v < <(column ticker_runs_of); row "  runs" "${v[@]}"
mapfile -t v < <(column instructions_of); row "instructions" "${v[@]}"
mapfile -t v < <(column hooks_of); row "instruction hooks (60 s)" "${v[@]}"
mapfile -t v < <(column noskip_instructions_of); row "instructions --no-idle-skip" "${v[@]}"
mapfile -t v < <(column per_line_of); row "firmware work per line (median)" "${v[@]}"
mapfile -t v < <(column uart_of); row "UART" "${v[@]}"
mapfile -t v < <(column stack_of); row "system stack high-water" "${v[@]}"
for part in "${flash_parts[@]}"; do
    f() { flash_of "$1" "$part"; }
    mapfile -t v < <(column f); row "flash: $part" "${v[@]}"
done
