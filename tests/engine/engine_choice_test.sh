#!/usr/bin/env bash
# The choice of emulator engine at configure time: a broken copy under
# build/engine is passed over for the machine's own engine, with a notice,
# and configure goes on. A throw-away project includes the project's
# cmake/UnicornEngine.cmake with each broken copy in its own build/engine.
# Exit 77 (skipped) where the machine's engine is 2.1 or newer: no copy is
# looked at there.
#
#   engine_choice_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(realpath "${1:?usage: engine_choice_test.sh SOURCE_DIR WORK_DIR}")
work=${2:?usage: engine_choice_test.sh SOURCE_DIR WORK_DIR}

system=$(pkg-config --modversion unicorn)
if dpkg --compare-versions "$system" ge 2.1; then
    echo "the machine's Unicorn is $system: build/engine is never looked at"
    exit 77
fi
arch=$(gcc -print-multiarch)

# name, then the files of its build/engine/root (a unicorn.pc is written
# that names a library and headers the copy does not hold).
check() {
    local name=$1 project=$work/$1
    shift
    rm -rf "$project"
    mkdir -p "$project"/build/engine/root
    cat >"$project"/CMakeLists.txt <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(engine_choice LANGUAGES C)
include("$source_dir/cmake/UnicornEngine.cmake")
CMAKE
    for f in "$@"; do
        mkdir -p "$(dirname "$project/build/engine/root/$f")"
        touch "$project/build/engine/root/$f"
    done
    local pc=$project/build/engine/root/usr/lib/$arch/pkgconfig/unicorn.pc
    if [[ -f $pc ]]; then
        printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n' "$project/build/engine/root/usr" >"$pc"
        printf 'Name: unicorn\nDescription: engine\nVersion: 2.1.1\nLibs: -L${libdir} -lunicorn\nCflags: -I${includedir}\n' >>"$pc"
    fi
    local out
    if ! out=$(cmake -S "$project" -B "$project/out" 2>&1); then
        echo "FAIL $name: configure stopped"
        echo "$out"
        return 1
    fi
    if ! grep -q "build/engine holds no whole Unicorn 2.1" <<<"$out" || ! grep -q "Unicorn $system (the system's" <<<"$out"; then
        echo "FAIL $name: no notice of the broken copy, or not the system's engine"
        echo "$out"
        return 1
    fi
    echo "ok $name"
}

status=0
check marker-only .complete || status=1
check no-library .complete "usr/lib/$arch/pkgconfig/unicorn.pc" usr/include/unicorn/unicorn.h || status=1
check no-header .complete "usr/lib/$arch/pkgconfig/unicorn.pc" "usr/lib/$arch/libunicorn.so" || status=1
exit $status
