#!/usr/bin/env bash
# Sets up the machine, builds the client and starts it (under Xvfb when there is no display).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
source scripts/utf8-locale.sh
bash scripts/setup.sh --client
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWOMBLY_TESTS=OFF -DWOMBLY_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target wombly_jabberloom
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" ./build/wombly-jabberloom "$@"
fi
exec ./build/wombly-jabberloom "$@"
