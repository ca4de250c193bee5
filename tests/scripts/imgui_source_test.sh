#!/usr/bin/env bash
# scripts/imgui-source.sh takes Dear ImGui 1.86 at whatever Debian revision the
# archive serves, newest first, passes over one the mirror cannot serve, and
# leaves no temporary folder behind, whether it succeeds or fails. apt and
# dpkg-source are stand-ins here that serve a made-up archive.
set -euo pipefail
source_dir="$1"
sandbox="$(mktemp -d)"
trap 'rm -rf "$sandbox"' EXIT

mkdir -p "$sandbox/bin"
cat >"$sandbox/bin/apt-cache" <<'STUB'
#!/usr/bin/env bash
[ "$1 $2" = "showsrc imgui" ] || exit 100
for v in $ARCHIVE_VERSIONS; do printf 'Package: imgui\nVersion: %s\n\n' "$v"; done
STUB
cat >"$sandbox/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
last="${*: -1}"
v="${last#imgui=}"
echo "$v" >>"$ASKED"
for gone in $ARCHIVE_UNSERVED; do
  if [ "$gone" = "$v" ]; then echo "E: Failed to fetch imgui_$v.dsc" >&2; exit 100; fi
done
echo "$v" >"imgui_$v.dsc"
STUB
cat >"$sandbox/bin/dpkg-source" <<'STUB'
#!/usr/bin/env bash
[ -z "${UNPACK_FAILS:-}" ] || exit 2
mkdir "$4" && cp "$3" "$4/imgui.cpp"
STUB
chmod +x "$sandbox/bin"/*

status=0
# name | versions the archive lists | those it cannot serve | unpacking fails | revision wanted ("" = failure)
while IFS='|' read -r name listed unserved unpack_fails want; do
  run="$sandbox/run"
  rm -rf "$run"
  mkdir -p "$run/tmp" "$run/third_party/imgui"
  echo old >"$run/third_party/imgui/imgui.cpp"
  rc=0
  PATH="$sandbox/bin:$PATH" TMPDIR="$run/tmp" ASKED="$run/asked" ARCHIVE_VERSIONS="$listed" \
    ARCHIVE_UNSERVED="$unserved" UNPACK_FAILS="$unpack_fails" \
    bash "$source_dir/scripts/imgui-source.sh" "$run/third_party/imgui" >"$run/out" 2>&1 || rc=$?
  got="$(cat "$run/third_party/imgui/imgui.cpp" 2>/dev/null || true)"
  fail() {
    echo "FAIL ($name): $1"
    sed 's/^/  | /' "$run/out"
    status=1
  }
  if [ -n "$want" ]; then
    [ "$rc" -eq 0 ] || fail "exit status $rc"
    [ "$got" = "$want" ] || fail "unpacked '$got', want '$want'"
  else
    [ "$rc" -ne 0 ] || fail "succeeded without a 1.86 source"
    [ "$got" = old ] || fail "the folder it had no source for changed to '$got'"
  fi
  [ -z "$(ls -A "$run/tmp")" ] || fail "left behind: $(ls -A "$run/tmp")"
done <<'CASES'
the revision of today|1.86+ds-1|||1.86+ds-1
a newer revision|1.85+ds-1 1.86+ds-1 1.86+ds-1+deb12u1 1.86.1-1 1.87+ds-1|||1.86+ds-1+deb12u1
without a repack suffix, or with an epoch|1.86-2 1:1.86+dfsg1-3|||1:1.86+dfsg1-3
the newest cannot be downloaded|1.86+ds-1 1.86+ds-2|1.86+ds-2||1.86+ds-1
no revision of 1.86|1.85+ds-1 1.86.1-1 1.87+ds-1||||
none downloads|1.86+ds-1 1.86+ds-2|1.86+ds-1 1.86+ds-2|||
unpacking fails|1.86+ds-1||1||
CASES

# Newest first, and on to the next only when one fails.
rm -rf "$sandbox/run" && mkdir -p "$sandbox/run/tmp"
PATH="$sandbox/bin:$PATH" TMPDIR="$sandbox/run/tmp" ASKED="$sandbox/run/asked" \
  ARCHIVE_VERSIONS="1.86+ds-1 1.86+ds-3 1.86+ds-2" ARCHIVE_UNSERVED="1.86+ds-3" \
  bash "$source_dir/scripts/imgui-source.sh" "$sandbox/run/imgui" >/dev/null 2>&1 || true
asked="$(cat "$sandbox/run/asked" 2>/dev/null | tr '\n' ' ' || true)"
if [ "$asked" != "1.86+ds-3 1.86+ds-2 " ]; then
  echo "FAIL: asked the archive for $asked, want 1.86+ds-3 then 1.86+ds-2"
  status=1
fi
exit "$status"
