#!/usr/bin/env bash
# vostrel_add_image(... PRINTF integer): the tally example, which formats
# no floating point, built with the C library's integer-only printf from
# the build tree's package. Its image holds none of the floating-point
# formatting, its stack bound fits, and its pytest tests, which read the
# integers it prints, pass on the board. A PRINTF choice that is neither
# full nor integer stops the configure, naming the two.
#   integer_printf.sh SOURCE_DIR TARGET_BUILD_DIR
# The environment gives pytest the vostrel_board module (PYTHONPATH, and
# the sanitizer runtimes in LD_PRELOAD, which the build tools do not get).
set -euo pipefail
. "$(dirname "$0")/with_package.sh"

# A copy of the tally project with the one word changed in its CMakeLists.txt.
project_with() {  # DIR PRINTF-ARGUMENTS
    cp -r "$src/examples/tally" "$1"
    rm -rf "$1/build"
    sed -i "s/vostrel_add_image(Tally SOURCES/vostrel_add_image(Tally $2 SOURCES/" "$1/CMakeLists.txt"
    grep -q "vostrel_add_image(Tally $2 SOURCES" "$1/CMakeLists.txt" ||
        { echo "FAIL: the tally project's vostrel_add_image call is not as this test expects"; exit 1; }
}
configure() {  # DIR
    cmake -S "$1" -B "$1/build" -G Ninja \
        --toolchain "$target/lib/cmake/Vostrel/arm-none-eabi.cmake" -DCMAKE_PREFIX_PATH="$target"
}

for bad in "PRINTF float" "PRINTF"; do
    project_with "$work/bad" "$bad"
    if configure "$work/bad" >"$work/bad.log" 2>&1; then
        echo "FAIL: vostrel_add_image took '$bad'"
        exit 1
    fi
    grep -q "PRINTF is full or integer" "$work/bad.log" ||
        { echo "FAIL: '$bad' refused without saying what PRINTF takes:"; cat "$work/bad.log"; exit 1; }
    rm -rf "$work/bad"
done
echo "ok: a PRINTF that is neither full nor integer is refused, naming both"

project=$work/tally
project_with "$project" "PRINTF integer"
{ configure "$project" && cmake --build "$project/build"; } >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; exit 1; }
image=$project/build/Tally.elf

symbols=$(arm-none-eabi-nm "$image")
grep -q " __i_vfprintf$" <<<"$symbols" || { echo "FAIL: no integer-only formatter in $image"; exit 1; }
if grep -E " (__d_vfprintf|__f_vfprintf|__dtoa_engine|__ftoa_engine|.*dtoa.*)$" <<<"$symbols"; then
    echo "FAIL: the image links floating-point formatting (above)"
    exit 1
fi
echo "ok: the image links __i_vfprintf and no floating-point formatting"
grep -q '"fits": true' "$project/build/Tally.stack.json" ||
    { echo "FAIL: no stack bound that fits"; cat "$project/build/Tally.stack.json"; exit 1; }

(cd "$project" && LD_PRELOAD=$preload /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    -p vostrel_board.pytest_plugin .)
