#!/usr/bin/env bash
# Builds the GDB packet fuzzer with clang (libFuzzer, ASan, UBSan) into
# BUILD_DIR and runs it for a bounded time from the seed corpus.
#
#   run_fuzz.sh SOURCE_DIR BUILD_DIR [SECONDS]
#
# Exit 0: it ran clean. 77: skipped, clang is not installed (a failure
# instead when CI=true). Anything else: a build failure or a finding, whose
# input libFuzzer leaves in BUILD_DIR/gdb-fuzz/.
set -euo pipefail

source_dir=${1:?usage: run_fuzz.sh SOURCE_DIR BUILD_DIR [SECONDS]}
build_dir=${2:?usage: run_fuzz.sh SOURCE_DIR BUILD_DIR [SECONDS]}
seconds=${3:-20}

clang=""
for candidate in clang++ clang++-16 clang++-15 clang++-14; do
    if command -v "$candidate" >/dev/null 2>&1; then
        clang=$candidate
        break
    fi
done
if [[ -z "$clang" ]]; then
    if [[ "${CI:-}" == "true" ]]; then
        echo "run_fuzz: clang++ is not installed (apt-get install clang); the fuzz test cannot run in CI" >&2
        exit 1
    fi
    echo "run_fuzz: clang++ is not installed; skipping (apt-get install clang)" >&2
    exit 77
fi

work="$build_dir/gdb-fuzz"
mkdir -p "$work/corpus"
fuzzer="$work/fuzz_rsp_packet"
gdb_src="$source_dir/emu/gdb"
test_src="$source_dir/tests/gdb"

"$clang" -std=c++20 -g -O1 -Wall -Wextra -Werror \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer \
    -I"$gdb_src" -I"$test_src" \
    "$gdb_src/RspHex.cpp" "$gdb_src/RspPacket.cpp" "$gdb_src/ArmTargetDescription.cpp" "$gdb_src/GdbSession.cpp" \
    "$test_src/FakeTarget.cpp" "$test_src/FuzzRspPacket.cpp" \
    -o "$fuzzer"

# New inputs go to the build tree's corpus; the seeds in the source tree
# stay as they are.
cd "$work"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work/corpus" "$test_src/corpus"
