#!/usr/bin/env bash
# Our IRC line parser and tmi.js's, side by side over the same generated chat
# lines, in one run: nanoseconds per line of each and the ratio.
# Usage: bash bench/twitch/chat/parser_vs_tmi.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
bench="$build/bench/bench_twitch_chat_irc_message_bench"
[ -x "$bench" ] || { echo "build the benchmarks first: $bench is missing" >&2; exit 1; }

bash "$here/scripts/setup.sh" --tmi-js "$build/tmi-js" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
WOMBLY_WRITE_CORPUS="$work/lines.txt" "$bench" --benchmark_filter='BM_ParseGeneratedCorpus$' \
  --benchmark_repetitions=5 --benchmark_min_time=0.3 --benchmark_format=json >"$work/ours.json"
ours="$(python3 - "$work/ours.json" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
ns = sorted(1e9 / b["items_per_second"] for b in runs)
print(f"{ns[len(ns) // 2]:.1f}")
PY
)"
theirs="$(node "$here/bench/twitch/chat/tmi_parse.js" "$work/lines.txt" "$build/tmi-js")"
lines="$(wc -l <"$work/lines.txt")"
bytes="$(wc -c <"$work/lines.txt")"
echo "lines: $lines generated chat lines, $((bytes / lines)) bytes each on average"
echo "parse_irc_line: $ours ns per line (median of 5 runs)"
echo "tmi.js parser:  $theirs ns per line (median of 15 passes after warm-up)"
python3 -c "print(f'ratio: {float(\"$theirs\") / float(\"$ours\"):.1f}x')"
