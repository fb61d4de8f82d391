#!/usr/bin/env bash
# cppcheck over the host code and tests (the host build's compile commands)
# and the target code (the target build's). A finding taken as it is has
# its suppression at its line, with the reason above it. Exit 0: clean.
#
#   run_cppcheck.sh SOURCE_DIR HOST_BUILD_DIR TARGET_BUILD_DIR
set -euo pipefail

source_dir=$(realpath "${1:?usage: run_cppcheck.sh SOURCE_DIR HOST_BUILD_DIR TARGET_BUILD_DIR}")
host=${2:?usage: run_cppcheck.sh SOURCE_DIR HOST_BUILD_DIR TARGET_BUILD_DIR}
target=${3:?usage: run_cppcheck.sh SOURCE_DIR HOST_BUILD_DIR TARGET_BUILD_DIR}
jobs=${LINT_JOBS:-8}
command -v cppcheck >/dev/null || { echo "run_cppcheck: cppcheck is not installed" >&2; exit 1; }

common=(-j "$jobs" --enable=warning,performance,portability --inline-suppr --quiet --std=c++20
    --suppress=missingIncludeSystem -i "$source_dir/build" --error-exitcode=1)
status=0
echo "run_cppcheck: host code"
cppcheck --project="$host/compile_commands.json" --library=googletest --library=posix "${common[@]}" || status=1
echo "run_cppcheck: target code"
cppcheck --project="$target/compile_commands.json" --platform=unix32 "${common[@]}" || status=1
exit $status
