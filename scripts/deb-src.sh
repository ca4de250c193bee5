#!/usr/bin/env bash
# Gives apt the deb-src twin of this machine's own Debian package sources
# (the same mirror, suites, components and keys), which Dear ImGui's source
# package is downloaded from. They are taken from debian.sources (deb822) or
# else from the deb lines of sources.list; the project itself names no
# package host, so a machine with neither is told which file to add, and
# nothing is written. Prints the file it wrote, nothing when apt already has
# deb-src entries.
#
#   bash scripts/deb-src.sh [APT_DIR]    (APT_DIR: /etc/apt)
set -euo pipefail
apt_dir="${1:-/etc/apt}"
list="$apt_dir/sources.list"
parts="$apt_dir/sources.list.d"
deb822="$parts/debian.sources"

if grep -rqsE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' "$list" "$parts/"; then
  exit 0
fi

if [ -f "$deb822" ] && grep -qsE '^Types:' "$deb822"; then
  out="$parts/wombly-deb-src.sources"
  sed -E 's/^Types:.*/Types: deb-src/' "$deb822" >"$out"
elif grep -qsE '^[[:space:]]*deb[[:space:]]' "$list"; then
  out="$parts/wombly-deb-src.list"
  sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$list" >"$out"
else
  cat >&2 <<MESSAGE
setup: apt has no Debian package sources to take the deb-src entry for Dear ImGui from
(neither $deb822 nor deb lines in $list).
Add your Debian mirror to $deb822 as a deb822 stanza, for example
  Types: deb deb-src
  URIs: <your Debian mirror>
  Suites: bookworm bookworm-updates
  Components: main
  Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
and run this again.
MESSAGE
  exit 1
fi
echo "$out"
