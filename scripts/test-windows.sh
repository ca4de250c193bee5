#!/usr/bin/env bash
# Cross-builds the Windows program and the engine's tests with MinGW-w64 and
# runs them under Wine in a fresh prefix: the unit tests, the executable's
# resources, and the program itself against the loopback chat server (driven
# by the Linux build's test in build/, so build that first).
# The executable lands in build-windows/wombly-jabberloom.exe.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="$(nproc)"

prefix="$(bash scripts/windows-deps.sh | tail -n 1)"
# Debian's wine64 keeps its loader and server out of PATH.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DWOMBLY_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DWOMBLY_GUI=ON -DWOMBLY_TESTS=ON -DWOMBLY_TEST_FLAGS=-O0 -DWOMBLY_BENCH=OFF -DWOMBLY_FUZZ=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" -DWOMBLY_HOST_TEST_DIR="$here/build/tests" >/dev/null
cmake --build build-windows -j "$jobs"

# A fresh prefix for this run only, with nothing of a desktop's Wine in it.
scratch="$(mktemp -d)"
export WINEPREFIX="$scratch/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WOMBLY_WINE="$wine"
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w

# One program at a time: Wine programs started side by side in one prefix
# have failed to make their windows. Only the tests that pass under Wine run
# here; the rest (HTTP against the loopback peer, the image loader, and the
# workers built on them) still hang under Wine and stay out until mended.
passing='^(test_base_emoji_test|test_base_message_seq_test|test_base_model_test|test_base_platform_windows_test|test_settings_.*|test_store_.*'
passing+='|test_twitch_msg_.*|test_twitch_dispatch_test|test_twitch_emotes_test|test_twitch_websocket_test|test_twitch_socket_test'
passing+='|test_net_http_proxy_test'
passing+='|test_images_cache_test|test_images_decode_test|test_youtube_items_test|test_youtube_scrape_test'
passing+='|test_update_version_test|windows_exe_resources|windows_end_to_end)$'
ctest --test-dir build-windows -j 1 --output-on-failure --timeout 900 -R "$passing"
