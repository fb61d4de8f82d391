# Sourced by the scripts that build a project of one's own from the target
# build tree's package: SOURCE_DIR TARGET_BUILD_DIR as $1 $2. Sets src and
# target (absolute), work (a directory removed on exit) and preload (the
# sanitizer runtimes ctest gave, kept for pytest alone: the build tools run
# without them).
src=$(cd "$1" && pwd)
target=$(cd "$2" && pwd)
if [[ ! -f "$target/lib/cmake/Vostrel/VostrelConfig.cmake" ]]; then
    echo "no package in $target (configure and build the target preset first)"
    exit 1
fi
preload=${LD_PRELOAD-}
unset LD_PRELOAD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
