#!/usr/bin/env bash
# Every benchmark program must still start and finish: each runs once, briefly.
# Timings are not looked at here; read them by running the programs by hand.
# A benchmark that gives up (a peer it cannot reach, a wait that ran out)
# reports an error, and one that hangs is stopped: both fail this test.
set -euo pipefail
build_dir="$2"
status=0
shopt -s nullglob
for bench in "$build_dir"/bench/bench_*; do
  [ -x "$bench" ] || continue
  log="$build_dir/bench/$(basename "$bench").log"
  code=0
  timeout -k 10 240 "$bench" --benchmark_min_time=0.01 >"$log" 2>&1 || code=$?
  if [ "$code" -ne 0 ] || grep -q "ERROR OCCURRED" "$log"; then
    if [ "$code" -eq 124 ]; then
      echo "benchmark did not finish within 240 s: $bench" >&2
    else
      echo "benchmark failed (exit $code): $bench" >&2
    fi
    cat "$log" >&2
    status=1
  fi
done
exit $status
