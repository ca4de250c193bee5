#!/usr/bin/env bash
# Cross-builds the Windows program and the engine's tests with MinGW-w64 and
# runs them under Wine in a fresh prefix: the unit tests, the executable's
# resources, and the program itself against the loopback chat server (driven
# by the Linux build's test in build/, so build that first).
# The executable lands in build-windows/wombly-jabberloom.exe.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
source scripts/utf8-locale.sh
jobs="$(nproc)"

prefix="$(bash scripts/windows-deps.sh | tail -n 1)"
# Debian's wine64 keeps its loader and server out of PATH.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# The build's options are the windows preset's (CMakePresets.json), Wine among them.
cmake --preset windows -DWOMBLY_WINDOWS_PREFIX="$prefix" >/dev/null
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
# have failed to make their windows. Every test program runs here; a single
# case that cannot run under Wine is skipped in its source, saying why.
#
# The unit tests share one Wine server and one set of Wine's own services,
# started here with their output away from ctest's (the server only once the
# boot above made the prefix, the services again under it). Otherwise each program
# starts a server and services of its own that inherit the program's output
# pipe, and ctest waits for them to go idle and exit, seconds after every
# program has ended.
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot </dev/null >/dev/null 2>&1
status=0
ctest --test-dir build-windows -j 1 --output-on-failure --timeout 900 -E '^windows_end_to_end$' || status=$?
# The program itself starts as a user's would, in a Wine with nothing
# running yet, whose desktop opens on the test's own X server.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w
ctest --test-dir build-windows -j 1 --output-on-failure --timeout 900 -R '^windows_end_to_end$' || status=$?
exit "$status"
