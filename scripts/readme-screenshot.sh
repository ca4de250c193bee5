#!/usr/bin/env bash
# Makes the README's screenshot again: the client, built in build/, under a
# private X server against the loopback test services, drawing a made-up chat
# with the pictures of docs/screenshot/images.
#
#   bash scripts/readme-screenshot.sh [OUT.png]     default: docs/twitch-and-youtube.png
#
# The pictures are drawn by docs/screenshot/draw-images.sh (ImageMagick); run
# it first after changing them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(realpath -m "${1:-$here/docs/twitch-and-youtube.png}")"
cd "$here"
# The screenshot program uses the test peers, so it needs the test packages.
bash scripts/setup.sh
if [ -f build/CMakeCache.txt ]; then
  # A build made by scripts/run.sh has no tests, and with them no peers.
  cmake -S . -B build -DWOMBLY_TESTS=ON >/dev/null
else
  cmake --preset plain >/dev/null
fi
cmake --build build -j "$(nproc)" --target readme_screenshot
./build/tests/readme_screenshot "$out"
