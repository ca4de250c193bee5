#!/usr/bin/env bash
# Sets up the machine, then builds and runs every check, each build in its own folder:
#   build-asan  clang with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer:
#               every fuzzer for a bounded time, then every test with the name localhost
#               resolving to ::1 first
#   build-tsan  gcc with ThreadSanitizer: the tests of the modules that run threads
#   build       gcc, plain: every test, and every benchmark once
# The fuzzers and the tests share one sanitizer build, so the engine is compiled once for both.
# Most tests wait on loopback peers and processes rather than compute, so each
# test run goes on in the background while the next build compiles; its output
# is kept in a log and printed when it ends, and a failing one fails the run.
#
# Switches, for iterating (the default runs everything):
#   WOMBLY_SKIP_FUZZ=1        no fuzzing
#   WOMBLY_SKIP_ASAN=1        no sanitizer test run (with WOMBLY_SKIP_FUZZ=1: no build-asan)
#   WOMBLY_SKIP_TSAN=1        no ThreadSanitizer build and run
#   WOMBLY_SKIP_SANITIZERS=1  none of the three above
#   WOMBLY_FUZZ_SECONDS=N     seconds each fuzzer runs (10)
# With CI set (as CI services do) the builds carry less debug information.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
source scripts/utf8-locale.sh
started=$SECONDS
jobs="$(nproc)"

if [ "${WOMBLY_SKIP_SANITIZERS:-}" = "1" ]; then
  WOMBLY_SKIP_FUZZ=1 WOMBLY_SKIP_ASAN=1 WOMBLY_SKIP_TSAN=1
fi

# Each step's wall time, printed as it ends and again in a table at the end.
# Steps run in the background overlap the steps after them, so the total is
# less than the sum of the column.
step_names=()
step_seconds=()
step_name=""
step_start=$SECONDS
step_end() {
  if [ -n "$step_name" ]; then
    step_names+=("$step_name")
    step_seconds+=($((SECONDS - step_start)))
    echo "== $step_name: $((SECONDS - step_start)) s"
  fi
  step_name=""
}
step() {
  step_end
  step_name="$*"
  step_start=$SECONDS
  echo "== $step_name ($((SECONDS - started)) s since the start)"
}

# A step in the background: "$1" names it, the rest is its command. Its
# output goes to a log, printed in one piece by wait_background. While it
# runs, builds run at a low priority (see below), so that the tests' waits
# for peers and processes are answered as on a machine of their own and the
# compiler takes the time they leave.
logs="$here/build-logs"
background_name=""
background_pid=""
background_log=""
background_failed=()
background() {
  step_end
  background_name="$1"
  shift
  mkdir -p "$logs"
  background_log="$logs/${background_name%%:*}.log"
  echo "== $background_name, in the background ($((SECONDS - started)) s since the start; log: $background_log)"
  local from=$SECONDS
  ( set +e; "$@"; rc=$?; echo "$((SECONDS - from))" >"$background_log.seconds"; exit "$rc" ) >"$background_log" 2>&1 &
  background_pid=$!
}
# Runs "$@" at a low priority while a step runs in the background.
beside_background() {
  if [ -n "$background_pid" ]; then nice -n 15 "$@"; else "$@"; fi
}
# Waits for the step in the background, prints its output and time, and
# records its failure: the later steps still run, and the run fails at the end.
wait_background() {
  [ -n "$background_pid" ] || return 0
  local rc=0
  wait "$background_pid" || rc=$?
  background_pid=""
  echo "== output of: $background_name"
  cat "$background_log"
  local took
  took="$(cat "$background_log.seconds" 2>/dev/null || echo "?")"
  step_names+=("$background_name (in the background)")
  step_seconds+=("$took")
  if [ "$rc" -ne 0 ]; then
    echo "== $background_name: FAILED ($rc) after $took s"
    background_failed+=("$background_name")
    return 0
  fi
  echo "== $background_name: $took s"
}
summary() {
  local rc=$?
  step_end
  wait_background
  echo "== time per step"
  local i
  for i in "${!step_names[@]}"; do
    printf '%6s s  %s\n' "${step_seconds[$i]}" "${step_names[$i]}"
  done
  printf '%6d s  in all\n' "$((SECONDS - started))"
  if [ "${#background_failed[@]}" -gt 0 ]; then
    printf '== failed: %s\n' "${background_failed[@]}"
    rc=1
  fi
  exit "$rc"
}
trap summary EXIT

step "setup"
bash scripts/setup.sh

# The faster linker where it is installed: the suite links well over a hundred programs.
linker=()
if command -v ld.lld >/dev/null 2>&1; then linker=(-DWOMBLY_LINKER=lld); fi

# Each build's compiler, options, optimisation and debug information are its
# preset's in CMakePresets.json. The plain build keeps full debug information
# for people's own use of the folder (scripts/run.sh shares it), except in CI.
plain_debug=()
if [ -n "${CI:-}" ]; then
  plain_debug=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG")
fi

# Most tests spend their time waiting for a loopback peer, a process or a
# deadline, so twice as many run at once as there are cores.
test_jobs=$((jobs * 2))

# Sanitizer settings for everything the tests run, the program under Xvfb included.
# Leak suppressions cover third-party system libraries only (see the file).
# intercept_tls_get_addr=0: the leak check's walk of the threads' dynamic TLS
# blocks (the GL driver's, in the tests that open windows) races with those
# blocks changing, and has ended the leak check itself at exit ("Tracer caught
# signal 11" scanning a range at a tiny address) after a test had passed.
# Stacks, registers and static TLS are still scanned.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0"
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

if [ "${WOMBLY_SKIP_FUZZ:-}" != "1" ] || [ "${WOMBLY_SKIP_ASAN:-}" != "1" ]; then
  step "build-asan: configure and build"
  cmake --preset asan "${linker[@]}" -DWOMBLY_FUZZ_SECONDS="${WOMBLY_FUZZ_SECONDS:-10}" >/dev/null
  cmake --build build-asan -j "$jobs"

  if [ "${WOMBLY_SKIP_FUZZ:-}" != "1" ]; then
    # The fuzzers keep every core busy: nothing runs beside them.
    step "build-asan: every fuzzer for ${WOMBLY_FUZZ_SECONDS:-10} s"
    ctest --test-dir build-asan -L '^fuzz$' -j "$jobs" --output-on-failure
  fi

  if [ "${WOMBLY_SKIP_ASAN:-}" != "1" ]; then
    background "build-asan: every test, localhost resolving to ::1 first" \
      with_standard_hosts "$here/build-asan/standard_hosts" \
      ctest --test-dir build-asan -LE '^fuzz$' -j "$test_jobs" --output-on-failure --timeout 600
  fi
fi

if [ "${WOMBLY_SKIP_TSAN:-}" != "1" ]; then
  step "build-tsan: configure and build"
  cmake --preset tsan "${linker[@]}" >/dev/null
  # The modules whose tests the preset builds, which are their tests' labels.
  tsan_modules="$(sed -n 's/^WOMBLY_TEST_ONLY:STRING=//p' build-tsan/CMakeCache.txt)"
  beside_background cmake --build build-tsan -j "$jobs"
  step_end
  wait_background
  # ThreadSanitizer needs a memory layout that some kernels' address-space
  # randomisation breaks; running without it is harmless elsewhere.
  no_aslr=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
  background "build-tsan: the threaded modules' tests" \
    "${no_aslr[@]}" ctest --test-dir build-tsan -L "^(${tsan_modules//;/|})\$" -j "$test_jobs" --output-on-failure --timeout 600
fi

# The preset's options are explicit: scripts/run.sh shares this build folder
# with tests switched off.
step "build: configure and build"
cmake --preset plain "${plain_debug[@]}" "${linker[@]}" >/dev/null
beside_background cmake --build build -j "$jobs"
step_end
wait_background
background "build: every test and benchmark" \
  ctest --test-dir build -j "$test_jobs" --output-on-failure --timeout 600

# The Windows tests drive the program from build/tests, built above.
step "build-windows: the Windows program and its tests under Wine"
beside_background bash scripts/test-windows.sh
step_end
wait_background
