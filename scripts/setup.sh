#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake ninja-build g++ pkg-config
    gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi
    googletest libgtest-dev
    libunicorn-dev libelf-dev libdw-dev libcli11-dev
    lcov valgrind
    libxml2-dev gtkwave sigrok-cli
    pybind11-dev python3-dev python3-pytest python3-pytest-xdist python3-serial
    python3-setuptools python3-wheel python3-venv python3-pip
    libyaml-cpp-dev libre2-dev
    gdb-multiarch clang-14 libclang-rt-14-dev
    clang-tidy-14 cppcheck
    libboost-dev chromium chromium-driver python3-selenium python3-pil
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# The board's web page takes its libraries from npm at build time: Node.js
# and npm from Debian, unless the machine has an npm of its own already.
command -v npm >/dev/null || missing+=(nodejs npm)

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The board wants Unicorn 2.1 or newer; where the machine has an older one,
# a project-local copy goes under build/engine (the build falls back to the
# machine's engine, and says so, when it cannot be had).
scripts/fetch-engine.sh || echo "setup: going on with the machine's own Unicorn"
