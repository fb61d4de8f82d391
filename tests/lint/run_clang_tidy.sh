#!/usr/bin/env bash
# clang-tidy-14 with the root .clang-tidy over the host code (base, board, emu, tools,
# lib, VostrelEx, python and the fuzzer and soak, from the host build's
# compile commands) and the target code (drivers, application, start-up and
# test images, from the target build's), in parallel. Exit 0: clean.
#
# The other host tests are left to cppcheck: clang-tidy takes about 25 CPU
# minutes over them, five times what it takes over everything else.
#
#   run_clang_tidy.sh SOURCE_DIR HOST_BUILD_DIR TARGET_BUILD_DIR WORK_DIR
set -euo pipefail

source_dir=$(realpath "${1:?usage: run_clang_tidy.sh SOURCE_DIR HOST_BUILD_DIR TARGET_BUILD_DIR WORK_DIR}")
host=${2:?usage: run_clang_tidy.sh SOURCE_DIR HOST_BUILD_DIR TARGET_BUILD_DIR WORK_DIR}
target=${3:?usage: run_clang_tidy.sh SOURCE_DIR HOST_BUILD_DIR TARGET_BUILD_DIR WORK_DIR}
work=${4:?usage: run_clang_tidy.sh SOURCE_DIR HOST_BUILD_DIR TARGET_BUILD_DIR WORK_DIR}
jobs=${LINT_JOBS:-8}

for db in "$host/compile_commands.json" "$target/compile_commands.json"; do
    [[ -f "$db" ]] || { echo "run_clang_tidy: $db is missing (configure that preset first)" >&2; exit 1; }
done
command -v run-clang-tidy-14 >/dev/null || { echo "run_clang_tidy: clang-tidy-14 is not installed" >&2; exit 1; }

# The cross compiler's flags that clang does not know go; its header
# directories come in as system headers.
mkdir -p "$work/target"
sed -e 's/ -fno-move-loop-invariants//g' -e 's/ -fno-tree-sink//g' -e 's/ --specs=picolibc.specs//g' \
    "$target/compile_commands.json" >"$work/target/compile_commands.json.new"
mv "$work/target/compile_commands.json.new" "$work/target/compile_commands.json"
target_includes=()
while read -r dir; do
    target_includes+=("-extra-arg=-isystem$dir")
done < <(echo | arm-none-eabi-g++ -mcpu=arm7tdmi -marm --specs=picolibc.specs -std=c++20 -E -x c++ - -v 2>&1 |
    sed -n '/#include <...> search starts here:/,/End of search list/p' | grep '^ /')

status=0
echo "run_clang_tidy: host code"
run-clang-tidy-14 -p "$host" -j "$jobs" -quiet \
    -extra-arg=-Wno-unknown-warning-option \
    "^$source_dir/(base|board|emu|lib|VostrelEx|python|tools|tests/fuzz|tests/soak)/" || status=1
echo "run_clang_tidy: target code"
run-clang-tidy-14 -p "$work/target" -j "$jobs" -quiet \
    -extra-arg=--target=arm-none-eabi -extra-arg=-Wno-unknown-warning-option "${target_includes[@]}" \
    "^$source_dir/.*\.(c|cpp)$" || status=1
exit $status
