#!/usr/bin/env bash
# Cross-builds every library the Windows program needs from Debian's own source
# packages, at the versions the Linux build uses, into a prefix outside the
# clone. The prefix is keyed by those versions, the compiler, this script and
# the toolchain file, so a second run builds nothing and a changed recipe
# builds a prefix of its own. Prints the prefix on its last line.
#
# Runs sharing a cache build one at a time (a lock in the prefix), and a
# prefix counts as built only once its every library is: an interrupted run
# leaves no "complete" mark, and the next run goes on from the library it was
# building.
#
#   bash scripts/windows-deps.sh            # build what is missing
#   WOMBLY_DEPS_JOBS=4 bash scripts/windows-deps.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
triple=x86_64-w64-mingw32
toolchain="$here/cmake/mingw-w64-x86_64.cmake"
jobs="${WOMBLY_DEPS_JOBS:-$(nproc)}"

# Source package pinned by the Linux development package it stands for.
declare -A linux_package=(
  [zlib]=libz-mingw-w64-dev
  [libpng1.6]=libpng-dev
  [freetype]=libfreetype-dev
  [glfw3]=libglfw3-dev
  [libjpeg-turbo]=libjpeg62-turbo-dev
  [giflib]=libgif-dev
  [libwebp]=libwebp-dev
  [openssl]=libssl-dev
  [curl]=libcurl4-openssl-dev
  [icu]=libicu-dev
  [nlohmann-json3]=nlohmann-json3-dev
  [libstb]=libstb-dev
  [googletest]=libgtest-dev
)
# Build order: each one may use those before it.
order=(zlib libpng1.6 freetype glfw3 libjpeg-turbo giflib libwebp openssl curl icu nlohmann-json3 libstb googletest)

declare -A version=()
key_text="recipes $(cat "${BASH_SOURCE[0]}" "$toolchain" | sha256sum | cut -c1-16)"$'\n'"compiler $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64) $("$triple-gcc-posix" -dumpfullversion)"$'\n'
for src in "${order[@]}"; do
  v="$(dpkg-query -W -f='${source:Version}' "${linux_package[$src]}" 2>/dev/null || true)"
  if [ -z "$v" ]; then
    echo "windows-deps: ${linux_package[$src]} is not installed; run scripts/setup.sh" >&2
    exit 1
  fi
  version[$src]="$v"
  key_text+="$src $v"$'\n'
done
key="$(printf '%s' "$key_text" | sha256sum | cut -c1-16)"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/wombly-jabberloom"
prefix="$cache_root/windows-deps-$key"
complete="$prefix/.complete"
if [ -f "$complete" ]; then
  echo "windows-deps: every library already built" >&2
  echo "$prefix"
  exit 0
fi
mkdir -p "$prefix"

# One builder at a time per prefix; a second caller waits and then finds it done.
exec 9>"$prefix/.lock"
flock 9
if [ -f "$complete" ]; then
  echo "windows-deps: every library already built" >&2
  echo "$prefix"
  exit 0
fi
[ -f "$prefix/versions.txt" ] || printf '%s' "$key_text" >"$prefix/versions.txt"

work="$cache_root/work-$key"
cross_cmake=(cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWOMBLY_WINDOWS_PREFIX="$prefix"
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=OFF -Wno-dev)
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$prefix/share/pkgconfig"
export PKG_CONFIG_PATH=""

fetch() {  # unpacks source package $1 into $work/$1 with Debian's patches applied
  local src="$1" dir="$work/$1" dl="$work/dl-$1" v
  rm -rf "$dir" "$dl"
  mkdir -p "$dl"
  # The installed version first. A mirror may list a source it cannot serve
  # (security updates often): then the newest one it serves, said out loud.
  local tried=("${version[$src]}")
  while read -r v; do
    [ "$v" = "${version[$src]}" ] || tried+=("$v")
  done < <(apt-cache showsrc "$src" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | sort -r -V)
  for v in "${tried[@]}"; do
    if (cd "$dl" && apt-get source -qq --download-only "$src=$v" >/dev/null 2>&1); then
      if [ "$v" != "${version[$src]}" ]; then
        echo "windows-deps: the source of $src ${version[$src]} cannot be downloaded; using $v" >&2
      fi
      echo "$src source $v" >>"$prefix/versions.txt"
      (cd "$dl" && dpkg-source -x --no-check ./*.dsc "$dir" >/dev/null)
      rm -rf "$dl"
      return 0
    fi
    rm -rf "${dl:?}"/*
  done
  echo "windows-deps: no source of $src can be downloaded" >&2
  return 1
}

build_zlib() {
  # Debian ships zlib for MinGW-w64 as a package; copy its archive and headers
  # into the prefix so the prefix alone is what the program links.
  local root=/usr/$triple
  if [ ! -f "$root/lib/libz.a" ]; then
    echo "windows-deps: libz-mingw-w64-dev is missing; run scripts/setup.sh" >&2
    return 1
  fi
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$root/lib/libz.a" "$prefix/lib/"
  cp "$root/include/zlib.h" "$root/include/zconf.h" "$prefix/include/"
}

build_libpng1.6() {
  fetch libpng1.6
  "${cross_cmake[@]}" -S "$work/libpng1.6" -B "$work/libpng1.6/b" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_ROOT="$prefix" >/dev/null
  cmake --build "$work/libpng1.6/b" -j "$jobs" && cmake --install "$work/libpng1.6/b" >/dev/null
}

build_freetype() {
  fetch freetype
  "${cross_cmake[@]}" -S "$work/freetype" -B "$work/freetype/b" -DFT_REQUIRE_ZLIB=ON -DFT_REQUIRE_PNG=ON \
    -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON >/dev/null
  cmake --build "$work/freetype/b" -j "$jobs" && cmake --install "$work/freetype/b" >/dev/null
}

build_glfw3() {
  fetch glfw3
  "${cross_cmake[@]}" -S "$work/glfw3" -B "$work/glfw3/b" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF \
    -DGLFW_BUILD_DOCS=OFF >/dev/null
  cmake --build "$work/glfw3/b" -j "$jobs" && cmake --install "$work/glfw3/b" >/dev/null
}

build_libjpeg-turbo() {
  fetch libjpeg-turbo
  # Without SIMD: the assembler would be one more tool for a little speed.
  "${cross_cmake[@]}" -S "$work/libjpeg-turbo" -B "$work/libjpeg-turbo/b" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF >/dev/null
  cmake --build "$work/libjpeg-turbo/b" -j "$jobs" && cmake --install "$work/libjpeg-turbo/b" >/dev/null
}

build_giflib() {
  fetch giflib
  # Its Makefile builds shared libraries and tools; the library is a few files.
  local dir="$work/giflib" f
  mkdir -p "$dir/b" "$prefix/lib" "$prefix/include"
  for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    [ -f "$dir/$f.c" ] || continue
    "$triple-gcc-posix" -O2 -c "$dir/$f.c" -I"$dir" -o "$dir/b/$f.o"
  done
  rm -f "$prefix/lib/libgif.a"
  "$triple-ar" rcs "$prefix/lib/libgif.a" "$dir"/b/*.o
  cp "$dir/gif_lib.h" "$prefix/include/"
}

build_libwebp() {
  fetch libwebp
  "${cross_cmake[@]}" -S "$work/libwebp" -B "$work/libwebp/b" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
    -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON >/dev/null
  cmake --build "$work/libwebp/b" -j "$jobs" && cmake --install "$work/libwebp/b" >/dev/null
}

build_openssl() {
  fetch openssl
  (cd "$work/openssl" \
    && CC=gcc-posix ./Configure mingw64 --cross-compile-prefix="$triple-" --prefix="$prefix" --libdir=lib \
         no-shared no-tests no-module >/dev/null \
    && make -j "$jobs" build_libs >/dev/null \
    && make install_dev >/dev/null)
}

build_curl() {
  fetch curl
  # HTTP and HTTPS only: the program's requests allow no other protocol.
  "${cross_cmake[@]}" -S "$work/curl" -B "$work/curl/b" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCURL_ZLIB=ON -DZLIB_ROOT="$prefix" -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF \
    -DENABLE_UNIX_SOCKETS=OFF >/dev/null
  cmake --build "$work/curl/b" -j "$jobs" && cmake --install "$work/curl/b" >/dev/null
}

build_icu() {
  fetch icu
  local dir="$work/icu"
  local common=(--disable-tests --disable-samples --disable-extras --disable-layoutex --disable-icuio
    --disable-shared --enable-static)
  mkdir -p "$dir/host" "$dir/cross/lib"
  # ICU's host tools only build data, and the data comes ready-made in the
  # source (below), so the host side is only configured, for the file a cross
  # build reads to find those tools.
  (cd "$dir/host" && CC=gcc CXX=g++ ../source/configure "${common[@]}" >/dev/null \
    && make config/icucross.mk config/icucross.inc >/dev/null)
  (cd "$dir/cross" && CC="$triple-gcc-posix" CXX="$triple-g++-posix" \
      CFLAGS=-O2 CXXFLAGS="-O2 -std=c++17" CPPFLAGS=-DU_STATIC_IMPLEMENTATION \
      ../source/configure --host="$triple" --with-cross-build="$dir/host" "${common[@]}" \
      --disable-tools --with-data-packaging=static --prefix="$prefix" >/dev/null)
  # Only the common library: the program uses nothing of i18n (formatting,
  # collation, transliteration), which would take twice as long to build.
  make -C "$dir/cross/common" -j "$jobs" >/dev/null
  make -C "$dir/cross/common" install >/dev/null
  make -C "$dir/cross" install-icu >/dev/null
  rm -f "$prefix/lib/pkgconfig/icu-i18n.pc"
  # No data archive: the program asks ICU only for character properties and
  # root-locale case mapping, which the common library carries built in. The
  # archive (31 MB of locales, collation, break rules and converters) would be
  # three quarters of the executable. ICU's own stub, an empty table under
  # the one symbol the common library looks for, stands in for it.
  "$triple-g++-posix" -O2 -std=c++17 -DU_STATIC_IMPLEMENTATION -I"$dir/source/common" \
    -c "$dir/source/stubdata/stubdata.cpp" -o "$dir/stubdata.o"
  rm -f "$prefix/lib/libsicudt.a"
  "$triple-ar" rcs "$prefix/lib/libsicudt.a" "$dir/stubdata.o"
}

build_nlohmann-json3() {
  fetch nlohmann-json3
  "${cross_cmake[@]}" -S "$work/nlohmann-json3" -B "$work/nlohmann-json3/b" -DJSON_BuildTests=OFF -DJSON_Install=ON >/dev/null
  cmake --install "$work/nlohmann-json3/b" >/dev/null
}

build_libstb() {
  fetch libstb
  mkdir -p "$prefix/include/stb"
  cp "$work/libstb"/stb_*.h "$prefix/include/stb/"
}

build_googletest() {
  fetch googletest
  "${cross_cmake[@]}" -S "$work/googletest" -B "$work/googletest/b" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work/googletest/b" -j "$jobs" && cmake --install "$work/googletest/b" >/dev/null
}

built=0
all_start=$SECONDS
for src in "${order[@]}"; do
  stamp="$prefix/.built-$src"
  [ -f "$stamp" ] && continue
  echo "windows-deps: building $src ${version[$src]}" >&2
  start=$SECONDS
  # A subshell outside any condition, so that errexit holds inside the recipe.
  set +e
  mkdir -p "$work"
  (set -e; "build_$src") >"$work/$src.log"
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$work/$src.log" >&2
    echo "windows-deps: building $src failed (work folder $work/$src)" >&2
    exit 1
  fi
  rm -rf "$work/$src" "$work/$src.log"
  touch "$stamp"
  built=$((built + 1))
  echo "windows-deps: $src done in $((SECONDS - start)) s" >&2
done
rm -rf "$work"
touch "$complete"
echo "windows-deps: $built libraries built in $((SECONDS - all_start)) s" >&2
echo "$prefix"
