#!/usr/bin/env bash
# Prints the board's maximum resident size after 100 and after 10 000
# simulated seconds of the demonstration firmware at full speed: plain, with
# --plot and --trace, and with endless input on stdin. Memory must not grow
# with simulated time. A benchmark, not a test: it prints figures.
#
#   scripts/bench-memory.sh              # builds the board preset first
#   BOARD=path/to/vostrel-board scripts/bench-memory.sh   # another build
set -euo pipefail
cd "$(dirname "$0")/.."

image=build/target/VostrelEx/VostrelEx.elf
board=${BOARD:-build/board/emu/vostrel-board}
if [[ -z ${BOARD:-} ]]; then
    scripts/build-preset.sh board vostrel-board
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Maximum resident size in MB of one run of the board with these arguments
# (its UART output, report and files go to the scratch directory).
max_rss() {
    /usr/bin/python3 - "$@" <<'PY'
import resource, subprocess, sys
stdin, args = sys.argv[1], sys.argv[2:]
source = subprocess.Popen(["yes"], stdout=subprocess.PIPE) if stdin == "yes" else None
with open("/dev/null", "wb") as sink:
    subprocess.run(args, stdin=source.stdout if source else subprocess.DEVNULL, stdout=sink, stderr=sink, check=False)
if source:
    source.kill()
print(f"{resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024:.1f}")
PY
}

printf '%-22s %12s %12s %8s\n' "run" "100 s (MB)" "10000 s (MB)" "ratio"
for variant in plain plot+trace stdin; do
    extra=() input=none
    case $variant in
        plot+trace) extra=(--plot "$scratch/run.svg" --trace "$scratch/run.vcd") ;;
        stdin) input=yes ;;
    esac
    short=$(max_rss "$input" "$board" "$image" --speed max --seconds 100 --adc0 sine:0.7:0.025:0.6 "${extra[@]}")
    long=$(max_rss "$input" "$board" "$image" --speed max --seconds 10000 --adc0 sine:0.7:0.025:0.6 "${extra[@]}")
    awk -v v="$variant" -v s="$short" -v l="$long" 'BEGIN { printf "%-22s %12s %12s %8.2f\n", v, s, l, l / s }'
done
