#!/usr/bin/env bash
# A firmware project of one's own, as a user keeps it: copied to a directory
# outside the checkout, built with find_package(Vostrel) from the target
# build tree and from an install prefix, and its pytest tests run on the
# board each time.
#   build_out_of_tree.sh SOURCE_DIR TARGET_BUILD_DIR
# The environment gives pytest the vostrel_board module (PYTHONPATH, and
# the sanitizer runtimes in LD_PRELOAD, which the build tools do not get).
set -euo pipefail
. "$(dirname "$0")/with_package.sh"
cmake --install "$target" --prefix "$work/prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

# Without the toolchain the package says which one to use.
cp -r "$src/examples/tally" "$work/host"
if cmake -S "$work/host" -B "$work/host/build" -G Ninja -DCMAKE_PREFIX_PATH="$target" > "$work/host.log" 2>&1; then
    echo "FAIL: the package was found for the host compiler"
    exit 1
fi
if ! grep -q -- "--toolchain" "$work/host.log"; then
    echo "FAIL: without the toolchain, no word of it:"
    cat "$work/host.log"
    exit 1
fi
echo "ok: without the toolchain the package names it"

for kind in build-tree installed; do
    prefix=$target
    [[ $kind == installed ]] && prefix=$work/prefix
    project=$work/$kind/tally
    mkdir -p "$work/$kind"
    cp -r "$src/examples/tally" "$project"
    rm -rf "$project/build"
    cmake -S "$project" -B "$project/build" -G Ninja \
        --toolchain "$prefix/lib/cmake/Vostrel/arm-none-eabi.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
        > "$work/$kind.log" 2>&1 || { cat "$work/$kind.log"; exit 1; }
    cmake --build "$project/build" >> "$work/$kind.log" 2>&1 || { cat "$work/$kind.log"; exit 1; }
    echo "ok: built from $kind package in $project"
    # The package's stack bound ran on the image, with the frame's annotations.
    if ! grep -q '"fits": true' "$project/build/Tally.stack.json"; then
        echo "FAIL: no stack bound that fits for the image from the $kind package"
        exit 1
    fi
    # The user's code gets the toolchain's flags, not the repository's warnings.
    if grep -q -e "-Werror" -e "-Wextra" "$project/build/build.ninja"; then
        echo "FAIL: the project is compiled with the repository's warning options"
        exit 1
    fi
    (cd "$project" && LD_PRELOAD=$preload /usr/bin/python3 -m pytest -q -p no:cacheprovider \
        -p vostrel_board.pytest_plugin .)
done
