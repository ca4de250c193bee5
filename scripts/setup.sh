#!/usr/bin/env bash
# Installs the Debian packages a job needs and unpacks Dear ImGui's source
# package into third_party/. Safe to run again.
#
#   bash scripts/setup.sh                everything: building and running the client, and
#                                        the tests, fuzzers, benchmarks and the Windows
#                                        program under Wine (scripts/test.sh)
#   bash scripts/setup.sh --client       only what building and running the client needs
#                                        (scripts/run.sh)
#   bash scripts/setup.sh --tmi-js DIR   also installs Node.js and the npm package
#                                        tmi.js into DIR (a folder of the build), for
#                                        bench/twitch/chat/parser_vs_tmi.sh only
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="usage: setup.sh [--client] [--tmi-js DIR]"
client_only=""
tmi_dir=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    --client) client_only=1; shift ;;
    --tmi-js) tmi_dir="${2:?$usage}"; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
TMI_JS_VERSION=1.8.5

# Building the client, and running it: its libraries, the fonts it draws
# with, Mesa's software rasterizer and Xvfb for a machine without a display.
client_packages=(
  build-essential cmake pkg-config ninja-build dpkg-dev
  libglfw3-dev libgl-dev libx11-dev libgl1-mesa-dri libfreetype-dev
  libxrandr-dev  # for GLFW's native header: the X display and GLX window behind a window
  libcurl4-openssl-dev libssl-dev ca-certificates
  nlohmann-json3-dev libicu-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libstb-dev
  xvfb xauth
  fonts-dejavu-core fonts-noto-cjk fonts-symbola
)
# The rest of what the test command needs.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev lld  # the sanitizer and fuzzer build, and a faster linker
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 icoutils  # the Windows program, tested under Wine
  openssl python3 python3-websockets  # release signing, and peers the tests start
  x11-utils imagemagick libxtst6 chromium  # the window's screenshots and input, the browser login
  stress-ng  # a busy machine beside a test run: the tests must hold there too
  unicode-data
)
packages=("${client_packages[@]}")
if [ -z "$client_only" ]; then packages+=("${test_packages[@]}"); fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: not root and sudo is missing; run this script as root once" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi

# Dear ImGui comes from Debian's source package, so apt needs the deb-src twin
# of the machine's own package sources.
deb_src_written="$("${sudo_cmd[@]}" bash "$here/scripts/deb-src.sh")"
if [ -n "$deb_src_written" ]; then need_update=1; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

imgui_dir="$here/third_party/imgui"
if [ "${#missing[@]}" -gt 0 ] || [ ! -f "$imgui_dir/imgui.cpp" ] || [ -n "${need_update:-}" ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$imgui_dir/imgui.cpp" ]; then
  bash "$here/scripts/imgui-source.sh" "$imgui_dir"
fi
if [ -n "$client_only" ]; then
  echo "setup: the client's packages present, Dear ImGui source in third_party/imgui"
else
  echo "setup: all packages present, Dear ImGui source in third_party/imgui"
fi

if [ -n "$tmi_dir" ]; then
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
  fi
  if [ ! -f "$tmi_dir/node_modules/tmi.js/package.json" ] ||
     ! grep -q "\"version\": \"$TMI_JS_VERSION\"" "$tmi_dir/node_modules/tmi.js/package.json"; then
    mkdir -p "$tmi_dir"
    npm install --silent --no-audit --no-fund --prefix "$tmi_dir" "tmi.js@$TMI_JS_VERSION" >/dev/null
  fi
  echo "setup: tmi.js $TMI_JS_VERSION in $tmi_dir"
fi
