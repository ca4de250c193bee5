#!/usr/bin/env bash
# Unpacks Dear ImGui's Debian source package into the folder given, replacing
# it: upstream release 1.86, the one the GUI is written against, at the newest
# Debian revision of it that the archive serves, whatever its suffix
# ("1.86+ds-1", "1.86+ds-1+deb12u1", "1.86-2"; not "1.86.1-1"). A rebuild or
# a security fix in the archive then changes nothing here. Needs deb-src
# entries in apt's sources and a current index (scripts/setup.sh sees to both).
#
#   bash scripts/imgui-source.sh third_party/imgui
set -euo pipefail
dest="${1:?usage: imgui-source.sh DIR}"
upstream=1.86

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The archive's revisions of that release, newest first. An upstream version
# may carry a repack suffix ("+ds", "+dfsg1") and an epoch ("1:").
mapfile -t versions < <(apt-cache showsrc imgui 2>/dev/null | sed -n 's/^Version: //p' |
  grep -E "^([0-9]+:)?${upstream//./\\.}(\+[[:alnum:].]+)?-[[:alnum:].+~]+\$" | sort -u | sort -r -V)

# A mirror may list a source it cannot serve: then the next revision.
for v in "${versions[@]}"; do
  mkdir "$tmp/dl"
  if (cd "$tmp/dl" && apt-get source -qq --download-only "imgui=$v" >"$tmp/apt.log" 2>&1); then
    dpkg-source -x --no-check "$tmp"/dl/imgui_*.dsc "$tmp/src" >/dev/null
    rm -rf "$dest"
    mkdir -p "$(dirname "$dest")"
    mv "$tmp/src" "$dest"
    echo "imgui-source: Dear ImGui $v in $dest"
    exit 0
  fi
  rm -rf "$tmp/dl"
done
echo "imgui-source: no source of Dear ImGui $upstream can be downloaded (the archive lists: ${versions[*]:-none})" >&2
if [ -s "$tmp/apt.log" ]; then cat "$tmp/apt.log" >&2; fi
exit 1
