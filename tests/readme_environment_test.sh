#!/usr/bin/env bash
# The README's "## Environment" section names every WOMBLY_* variable the
# program reads, and no other.
#
# A variable the program reads is a "WOMBLY_..." string literal in src/: the
# environment getter is handed the name as text, either on the same line or
# through a constant that holds it. Build switches (WOMBLY_UNITY,
# WOMBLY_IRC_SSE2, ...) are preprocessor names, never quoted, so they are
# not taken; nor are names in comments, nor those only the tests read.
set -euo pipefail
source_dir="$1"
readme="$source_dir/README.md"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Code lines of src/ without their comments and preprocessor directives.
find "$source_dir/src" -name '*.cpp' -o -name '*.hpp' -o -name '*.h' | sort |
  xargs cat |
  sed -E -e '/^[[:space:]]*(\/\/|\*|\/\*|#)/d' -e 's#[[:space:]]//[[:space:]].*$##' >"$tmp/code"

grep -oE '"WOMBLY_[A-Z0-9_]+"' "$tmp/code" | tr -d '"' | sort -u >"$tmp/named"

# Each name must reach a getter: a call on its own line, or a constant that
# is passed on to one.
status=0
while read -r name; do
  if grep -E "\"$name\"" "$tmp/code" | grep -qE '(env_var|service_url|getenv)[[:space:]]*\('; then
    echo "$name" >>"$tmp/read"
    continue
  fi
  constant="$(grep -oE "[A-Za-z0-9_]+[[:space:]]*=[[:space:]]*\"$name\"" "$tmp/code" | head -1 | sed -E 's/[[:space:]]*=.*//')"
  if [ -n "$constant" ] && grep -qE "[(,][[:space:]]*([A-Za-z0-9_]+::)*$constant[[:space:]]*[,).]" "$tmp/code"; then
    echo "$name" >>"$tmp/read"
    continue
  fi
  echo "src/ names $name as text but never hands it to the environment getter" >&2
  status=1
done <"$tmp/named"
touch "$tmp/read"

# The section's names, from its heading to the next one.
sed -n '/^## Environment[[:space:]]*$/,/^## /p' "$readme" | grep -oE 'WOMBLY_[A-Z0-9_]+' | sort -u >"$tmp/documented"
if [ ! -s "$tmp/documented" ]; then
  echo "README.md has no \"## Environment\" section naming WOMBLY_* variables" >&2
  exit 1
fi

missing="$(comm -23 "$tmp/read" "$tmp/documented")"
stale="$(comm -13 "$tmp/read" "$tmp/documented")"
if [ -n "$missing" ]; then
  echo "read by the program but not in the README's Environment section:" >&2
  echo "$missing" >&2
  status=1
fi
if [ -n "$stale" ]; then
  echo "in the README's Environment section but read nowhere in src/:" >&2
  echo "$stale" >&2
  status=1
fi
exit $status
