#!/usr/bin/env bash
# scripts/deb-src.sh takes the deb-src entry from the machine's own package
# sources only: debian.sources first, else the deb lines of sources.list;
# it leaves apt alone when deb-src entries exist, and without any sources
# it names the file to add and writes nothing.
set -euo pipefail
source_dir="$1"
sandbox="$(mktemp -d)"
trap 'rm -rf "$sandbox"' EXIT

deb822='Types: deb
URIs: http://packages.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
deb822_src="${deb822//Types: deb/Types: deb-src}"
list='# the machine'"'"'s own
deb http://packages.example/debian bookworm main
  deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://security.example/debian-security bookworm-security main
deb-srcx nothing'
list_src='deb-src http://packages.example/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://security.example/debian-security bookworm-security main'

status=0
# name | debian.sources | sources.list | file written ("" none) | what it holds | fails
while IFS='|' read -r name sources sources_list written want fails; do
  apt="$sandbox/$name"
  mkdir -p "$apt/sources.list.d"
  [ -z "$sources" ] || printf '%s\n' "${!sources}" >"$apt/sources.list.d/debian.sources"
  [ -z "$sources_list" ] || printf '%s\n' "${!sources_list}" >"$apt/sources.list"
  before="$(cd "$apt" && find . -type f | sort)"
  rc=0
  bash "$source_dir/scripts/deb-src.sh" "$apt" >"$sandbox/out" 2>"$sandbox/err" || rc=$?
  fail() {
    echo "FAIL ($name): $1"
    sed 's/^/  | /' "$sandbox/out" "$sandbox/err"
    status=1
  }
  if [ -n "$fails" ]; then
    [ "$rc" -ne 0 ] || fail "succeeded without any sources"
    grep -qF "$apt/sources.list.d/debian.sources" "$sandbox/err" || fail "the message names no file to add"
  else
    [ "$rc" -eq 0 ] || fail "exit status $rc"
  fi
  if [ -n "$written" ]; then
    [ "$(cat "$sandbox/out")" = "$apt/sources.list.d/$written" ] || fail "printed '$(cat "$sandbox/out")'"
    [ "$(cat "$apt/sources.list.d/$written" 2>/dev/null)" = "${!want}" ] || fail "wrote: $(cat "$apt/sources.list.d/$written" 2>&1)"
  else
    [ ! -s "$sandbox/out" ] || fail "printed '$(cat "$sandbox/out")'"
    [ "$(cd "$apt" && find . -type f | sort)" = "$before" ] || fail "changed apt's files"
  fi
done <<'CASES'
deb822 sources|deb822||wombly-deb-src.sources|deb822_src|
a sources list||list|wombly-deb-src.list|list_src|
both, the deb822 ones taken|deb822|list|wombly-deb-src.sources|deb822_src|
deb-src entries already there|deb822_src|||||
no sources at all||||||1
CASES
exit "$status"
