#!/usr/bin/env bash
# The Windows side of the platform layer must at least compile: check its
# sources with the MinGW-w64 cross compiler, which defines _WIN32.
set -euo pipefail
source_dir="$1"
compiler=""
for c in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$c" >/dev/null 2>&1; then compiler="$c"; break; fi
done
if [ -z "$compiler" ]; then
  echo "x86_64-w64-mingw32-g++ not found (package g++-mingw-w64-x86-64)" >&2
  exit 1
fi
status=0
for f in "$source_dir"/src/platform/*.cpp; do
  if ! "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$source_dir/src" "$f"; then
    echo "Windows syntax check failed: $f" >&2
    status=1
  fi
done
exit $status
