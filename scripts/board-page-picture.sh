#!/usr/bin/env bash
# Makes the picture of the board's page that docs/web.md shows,
# emu/web/board-page.png: the browser test's own screenshot (ADC0 at 0.45 V,
# a typed 3 and the gain stepping down), in 64 colours to keep it small.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-preset.sh host vostrel-board
shot=$(mktemp --suffix=.png)
trap 'rm -f "$shot" "${shot%.png}-user-image.png"' EXIT  # the browser test's second picture too
VOSTREL_BOARD=build/host/emu/vostrel-board VOSTREL_TARGET_DIR=build/target \
    VOSTREL_WEB_SCREENSHOT="$shot" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/web/test_web_page.py
/usr/bin/python3 - "$shot" emu/web/board-page.png <<'PY'
import sys

from PIL import Image

Image.open(sys.argv[1]).convert("RGB").quantize(64, method=Image.Quantize.FASTOCTREE).save(sys.argv[2], optimize=True)
PY
echo "board-page-picture: emu/web/board-page.png"
