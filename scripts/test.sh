#!/usr/bin/env bash
# Sets up the machine, then builds and runs every check, each build in its own folder:
#   build-fuzz  clang with AddressSanitizer and UndefinedBehaviorSanitizer: every fuzzer
#               for a bounded time
#   build-asan  clang with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer:
#               every test, the name localhost resolving to ::1 first   (WOMBLY_SANITIZERS=1)
#   build-tsan  gcc with ThreadSanitizer: the tests of the modules that run threads
#                                                                        (WOMBLY_SANITIZERS=1)
#   build       gcc, plain: every test, and every benchmark once
# Switches: WOMBLY_SKIP_FUZZ=1 (no fuzzers), WOMBLY_FUZZ_SECONDS=N (60 each),
# WOMBLY_SANITIZERS=1 (the two sanitizer test runs as well).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
jobs="$(nproc)"
started=$SECONDS

step() {
  echo "== $* ($((SECONDS - started)) s)"
}

# Sanitizer settings for everything the tests run, the program under Xvfb included.
# Leak suppressions cover third-party system libraries only (see the file).
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$here/tests/lsan_suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# Runs "$@" where the name localhost stands for ::1 before 127.0.0.1, as in
# Debian's standard /etc/hosts (a private mount namespace; root only). The
# plain run keeps the machine's own file, so the suite passes with both.
with_standard_hosts() {
  local hosts="$1"
  shift
  if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\t\tlocalhost ip6-localhost ip6-loopback\nff02::1\t\tip6-allnodes\nff02::2\t\tip6-allrouters\n' \
      "$(hostname)" >"$hosts"
    unshare -m sh -c 'mount --bind "$1" /etc/hosts && shift && exec "$@"' sh "$hosts" "$@"
  else
    echo "note: not root or no mount namespaces: the machine's own /etc/hosts is used" >&2
    "$@"
  fi
}

if [ "${WOMBLY_SKIP_FUZZ:-}" != "1" ]; then
  step "build-fuzz: configure and build"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DWOMBLY_FUZZ=ON -DWOMBLY_GUI=OFF -DWOMBLY_TESTS=OFF -DWOMBLY_BENCH=OFF \
    -DWOMBLY_FUZZ_SECONDS="${WOMBLY_FUZZ_SECONDS:-60}" >/dev/null
  cmake --build build-fuzz -j "$jobs"
  step "build-fuzz: every fuzzer for ${WOMBLY_FUZZ_SECONDS:-60} s"
  ctest --test-dir build-fuzz/fuzz -j "$jobs" --output-on-failure
fi

if [ "${WOMBLY_SANITIZERS:-}" = "1" ]; then
  step "build-asan: configure and build"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DWOMBLY_SANITIZE=address \
    -DWOMBLY_GUI=ON -DWOMBLY_TESTS=ON -DWOMBLY_BENCH=OFF -DWOMBLY_FUZZ=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
  step "build-asan: every test, localhost resolving to ::1 first"
  with_standard_hosts "$here/build-asan/standard_hosts" \
    ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 600

  step "build-tsan: configure and build"
  tsan_modules="store;net;twitch;images;youtube"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DWOMBLY_SANITIZE=thread \
    -DWOMBLY_GUI=OFF -DWOMBLY_TESTS=ON -DWOMBLY_TEST_ONLY="$tsan_modules" -DWOMBLY_BENCH=OFF -DWOMBLY_FUZZ=OFF >/dev/null
  cmake --build build-tsan -j "$jobs"
  step "build-tsan: the threaded modules' tests"
  # ThreadSanitizer needs a memory layout that some kernels' address-space
  # randomisation breaks; running without it is harmless elsewhere.
  no_aslr=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
  "${no_aslr[@]}" ctest --test-dir build-tsan -L "^(${tsan_modules//;/|})\$" -j "$jobs" --output-on-failure --timeout 600
fi

# Explicit options: scripts/run.sh shares this build folder with tests switched off.
step "build: configure and build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWOMBLY_GUI=ON -DWOMBLY_TESTS=ON -DWOMBLY_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
step "build: every test and benchmark"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600

# The Windows program (scripts/test-windows.sh) is built and tested on its own
# until its merged build is green again.
