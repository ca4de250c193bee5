#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test (fuzzers for a bounded time first).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
jobs="$(nproc)"

if [ "${WOMBLY_SKIP_FUZZ:-}" != "1" ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DWOMBLY_FUZZ=ON -DWOMBLY_GUI=OFF -DWOMBLY_TESTS=OFF -DWOMBLY_BENCH=OFF \
    -DWOMBLY_FUZZ_SECONDS="${WOMBLY_FUZZ_SECONDS:-60}" >/dev/null
  cmake --build build-fuzz -j "$jobs"
  ctest --test-dir build-fuzz/fuzz -j "$jobs" --output-on-failure
fi

# Explicit options: scripts/run.sh shares this build folder with tests switched off.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWOMBLY_GUI=ON -DWOMBLY_TESTS=ON -DWOMBLY_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600
