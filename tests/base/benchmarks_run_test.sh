#!/usr/bin/env bash
# Every benchmark program must still start and finish: each runs once, briefly.
# Timings are not looked at here; read them by running the programs by hand.
set -euo pipefail
build_dir="$2"
status=0
shopt -s nullglob
for bench in "$build_dir"/bench/bench_*; do
  [ -x "$bench" ] || continue
  if ! "$bench" --benchmark_min_time=0.01 >/dev/null 2>"$build_dir/bench/$(basename "$bench").err"; then
    echo "benchmark failed: $bench" >&2
    cat "$build_dir/bench/$(basename "$bench").err" >&2
    status=1
  fi
done
exit $status
