#!/usr/bin/env bash
# The Windows executable carries its resources and runs alone: an icon group
# of seven PNG images from 16 to 256 pixels, the manifest (asInvoker, Windows
# 10 and 11, per-monitor DPI awareness), the version resource, and imports of
# system DLLs only.
set -euo pipefail
exe="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

wrestool -x --type=14 "$exe" >"$tmp/group.ico" || fail "no icon group"
sizes="$(icotool -l "$tmp/group.ico" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' ')"
[ "$sizes" = "16 24 32 48 64 128 256 " ] || fail "icon sizes are '$sizes'"
icons="$(wrestool -l --type=3 "$exe" | sed -n 's/.*--name=\([0-9]*\).*/\1/p')"
[ "$(echo "$icons" | wc -w)" -eq 7 ] || fail "expected seven icon images, found: $icons"
for n in $icons; do
  [ "$(wrestool -x --raw --type=3 --name="$n" "$exe" | head -c 8 | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
    || fail "icon image $n is not a PNG"
done

wrestool -x --raw --type=24 "$exe" >"$tmp/manifest.xml" || fail "no manifest"
for want in 'level="asInvoker"' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' '>PerMonitorV2<' '>true/pm<'; do
  grep -qF "$want" "$tmp/manifest.xml" || fail "manifest lacks $want"
done

# The version resource says the program's APP_VERSION.
version="$(sed -n 's/^inline constexpr std::string_view APP_VERSION = "\([0-9.]*\)";$/\1/p' \
  "$(dirname "${BASH_SOURCE[0]}")/../../src/net/http.hpp")"
[ -n "$version" ] || fail "APP_VERSION not found in src/net/http.hpp"
wrestool -x --raw --type=16 "$exe" >"$tmp/version.bin" || fail "no version resource"
python3 - "$tmp/version.bin" "$version" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
version = sys.argv[2]
text = data.decode("utf-16-le", errors="replace")
for key, value in [("ProductName", "Wombly Jabberloom"), ("ProductVersion", version), ("FileVersion", version)]:
    at = text.find(key)
    assert at >= 0, f"version resource lacks {key}"
    assert text[at + len(key):].lstrip("\0").startswith(value), f"{key} is not {value}"
parts = [int(p) for p in version.split(".")] + [0, 0, 0, 0]
ms, ls = parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
assert fixed >= 0, "no fixed file information"
file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, fixed + 8)
assert (file_ms, file_ls) == (ms, ls), f"file version is not {version}"
assert (product_ms, product_ls) == (ms, ls), f"product version is not {version}"
PY

dlls="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')"
[ -n "$dlls" ] || fail "no imports found"
if echo "$dlls" | grep -qiE '^(lib|icu|zlib|ssl|crypto-|curl|glfw|freetype|png|jpeg|gif|webp)'; then
  fail "imports a library that should be linked in: $(echo "$dlls" | tr '\n' ' ')"
fi
echo "resources and imports of $(basename "$exe") as expected; imports: $(echo "$dlls" | tr '\n' ' ')"
