#!/usr/bin/env bash
# Runs the firmware fuzzer of the `fuzz` preset for a bounded time, from
# the seed scenarios and the corpus that earlier runs grew in WORK_DIR.
#
#   run_firmware_fuzz.sh FUZZ_BUILD_DIR WORK_DIR [SECONDS] [JOBS]
#
# Exit 0: it ran clean. 77: skipped, the fuzz preset was not built (a
# failure instead when CI=true). Anything else: a finding, whose input
# libFuzzer leaves in WORK_DIR as crash-*.
set -euo pipefail

build_dir=${1:?usage: run_firmware_fuzz.sh FUZZ_BUILD_DIR WORK_DIR [SECONDS] [JOBS]}
work=${2:?usage: run_firmware_fuzz.sh FUZZ_BUILD_DIR WORK_DIR [SECONDS] [JOBS]}
seconds=${3:-30}
jobs=${4:-1}
# libFuzzer takes 0 seconds for "no limit": refused.
[[ "$seconds" =~ ^[1-9][0-9]*$ && "$jobs" =~ ^[1-9][0-9]*$ ]] || {
    echo "run_firmware_fuzz: SECONDS and JOBS are whole numbers from 1" >&2
    exit 2
}

fuzzer="$build_dir/tests/fuzz/fuzz_firmware"
seeds="$build_dir/tests/fuzz/fuzz_firmware_seeds"
if [[ ! -x "$fuzzer" || ! -x "$seeds" ]]; then
    if [[ "${CI:-}" == "true" ]]; then
        echo "run_firmware_fuzz: $fuzzer is not built (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
        exit 1
    fi
    echo "run_firmware_fuzz: $fuzzer is not built; skipping (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    exit 77
fi

mkdir -p "$work/corpus"
work=$(realpath "$work")
fuzzer=$(realpath "$fuzzer")
rm -rf "$work/seeds"
"$seeds" "$work/seeds"
cd "$work"
# A finding must not exit 77, libFuzzer's own default, which ctest takes
# for "skipped".
options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=600 -print_final_stats=1
    -error_exitcode=1 -timeout_exitcode=1)
if ((jobs > 1)); then
    options+=(-fork="$jobs")
fi
# New inputs go to the corpus; the seeds are written afresh each run.
exec "$fuzzer" "${options[@]}" "$work/corpus" "$work/seeds"
