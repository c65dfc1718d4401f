#!/usr/bin/env bash
# Builds Debian's libzip source package as a static library with zlib alone (no crypto, no bzip2, no other
# compressors): cross-built for the 32-bit Windows target, natively for the static Linux release programs, or
# cross-built for the static 64-bit ARM Linux ones.
# Usage: cmake/build-libzip.sh win32|linux|linux-arm64 [--check]   (--check builds nothing: status 0 when it is there)
# The result is cached under $KALTO_WIN32_PREFIX, $KALTO_LINUX_PREFIX or $KALTO_LINUX_ARM64_PREFIX (default
# /var/cache/kalto/TARGET); a second run does nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
target=${1:?usage: build-libzip.sh win32|linux|linux-arm64}
case "$target" in
  win32) prefix="${KALTO_WIN32_PREFIX:-/var/cache/kalto/win32}"
         toolchain=(-DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-i686.cmake") ;;
  linux) prefix="${KALTO_LINUX_PREFIX:-/var/cache/kalto/linux}"
         toolchain=(-DCMAKE_POSITION_INDEPENDENT_CODE=OFF) ;;
  linux-arm64) prefix="${KALTO_LINUX_ARM64_PREFIX:-/var/cache/kalto/linux-arm64}"
         toolchain=(-DCMAKE_TOOLCHAIN_FILE="$here/aarch64-linux-gnu.cmake" -DCMAKE_POSITION_INDEPENDENT_CODE=OFF) ;;
  *) echo "build-libzip.sh: no target $target (win32, linux or linux-arm64)"; exit 2 ;;
esac
license="$prefix/share/doc/libzip/LICENSE"
built=0
[ -f "$prefix/lib/libzip.a" ] && [ -f "$prefix/include/zip.h" ] && built=1
[ "$built" = 1 ] && [ -f "$license" ] && exit 0
[ "${2:-}" = --check ] && exit 1

sudo_=""
[ "$(id -u)" = 0 ] || sudo_="sudo"

# Debian serves source packages once a deb-src entry exists for the same suites as the binary ones.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  echo "deps: adding deb-src entries for the libzip source package"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types: deb$/Types: deb-src/' "$f" | $sudo_ tee "${f%.sources}-src.sources" >/dev/null
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo_ tee /etc/apt/sources.list.d/kalto-src.list >/dev/null
  fi
  $sudo_ apt-get update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "deps: building a static libzip for $target into $prefix"
(cd "$work" && apt-get source --download-only -qq libzip >/dev/null 2>&1)
tarball=$(ls "$work"/libzip_*.orig.tar.* | head -n 1)
tar -xf "$tarball" -C "$work"
src=$(find "$work" -maxdepth 1 -type d -name 'libzip-*' | head -n 1)
# The release archives carry the licence of the libzip they link (THIRD-PARTY-NOTICES). A library built before
# the licence was kept beside it gets only the licence: programs being built against it are left alone.
$sudo_ mkdir -p "$(dirname "$license")"
$sudo_ cp "$src/LICENSE" "$license"
[ "$built" = 1 ] && exit 0
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "${toolchain[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }
$sudo_ mkdir -p "$prefix"
$sudo_ cmake --install "$work/build" >/dev/null
