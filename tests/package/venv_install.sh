#!/usr/bin/env bash
# The Python package where users keep their Python: pip installs it into a
# virtual environment of Debian's interpreter, without a package index or
# build isolation, and the venv's pytest runs the waveform example's tests
# with the plugin that the install registered (no -p, no PYTHONPATH).
#   venv_install.sh SOURCE_DIR PYTHON_BUILD_DIR TARGET_BUILD_DIR
# LD_PRELOAD, as ctest gives it for a sanitizer build, reaches pytest only.
set -euo pipefail
src=$(cd "$1" && pwd)
python_build=$(cd "$2" && pwd)
target=$(cd "$3" && pwd)
preload=${LD_PRELOAD-}
unset LD_PRELOAD PYTHONPATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 -m venv --system-site-packages "$work/venv"
# A copy: the build writes its own files beside the sources.
cp -r "$src/python" "$work/python"
VOSTREL_PYTHON_BUILD=$python_build "$work/venv/bin/pip" install -q --no-index --no-build-isolation "$work/python"

installed=$(LD_PRELOAD=$preload "$work/venv/bin/python" -c 'import vostrel_board; print(vostrel_board.__file__)')
if [[ $installed != "$work/venv/"* ]]; then
    echo "FAIL: vostrel_board comes from $installed, not from the venv"
    exit 1
fi
echo "ok: vostrel_board installed at $installed"

# An empty configuration: the plugin must come from the install's entry point.
printf '[pytest]\n' > "$work/pytest.ini"
cd "$src/examples/waveform"
WAVEFORM_IMAGE=$target/examples/waveform/Waveform.elf LD_PRELOAD=$preload \
    "$work/venv/bin/python" -m pytest -q -p no:cacheprovider -c "$work/pytest.ini" --rootdir "$work" \
    --vostrel-image "$target/VostrelEx/VostrelEx.elf" .
