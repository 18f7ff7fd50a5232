#!/usr/bin/env bash
# The installed package as a host meets it: builds and installs the library
# into build-package/prefix, then builds the consumer (tests/package)
# against that prefix twice, through find_package(zezazu32 1.0) and through
# pkg-config, and runs both.  Also checks that every function the installed
# headers declare is exported by the installed library, and that no private
# header is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-deps.sh
root=$(pwd)
build=$root/build-package
prefix=$build/prefix
rm -rf "$prefix" "$build/cmake-consumer" "$build/pkgconfig-consumer"
cmake -S . -B "$build/library" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEZAZU_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build/library" -j 4 >/dev/null
cmake --install "$build/library" >/dev/null
sample=$root/tests/data/pngsuite/basn3p04.png
fail() { echo "test-package: $*" >&2; exit 1; }

# find_package, with a version of the same major version.
cmake -S tests/package -B "$build/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$build/cmake-consumer" >/dev/null
"$build/cmake-consumer/consumer" "$sample" "$build/cmake-consumer/out.png"
# A version of another major version is refused.
mkdir -p "$build/version-check"
cat >"$build/version-check/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(version_check LANGUAGES NONE)
find_package(zezazu32 2.0 QUIET)
if(zezazu32_FOUND)
  message(FATAL_ERROR "find_package(zezazu32 2.0) accepted version ${zezazu32_VERSION}")
endif()
CMAKE
if ! output=$(cmake -S "$build/version-check" -B "$build/version-check/build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" 2>&1); then
  echo "$output" >&2
  fail "find_package(zezazu32 2.0) did not refuse the package quietly"
fi

# pkg-config.
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name zezazu32.pc)")
mkdir -p "$build/pkgconfig-consumer"
libdir=$(pkg-config --variable=libdir zezazu32)
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror tests/package/consumer.c -o "$build/pkgconfig-consumer/consumer" \
  $(pkg-config --cflags --libs zezazu32) -Wl,-rpath,"$libdir"
"$build/pkgconfig-consumer/consumer" "$sample" "$build/pkgconfig-consumer/out.png"

# Every function the installed headers declare is defined by the library.
headers=$(pkg-config --variable=includedir zezazu32)
declared=$(grep -hv '^ *#' "$headers"/*.h | tr '\n' ' ' |
  grep -oE '(ZEZAZU_EXPORT|ZEZAZU_PLATFORM_API)[^;(]*\(' | sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *\($/\1/' | sort -u)
exported=$(nm -D --defined-only "$libdir/libzezazu32.so" | awk '{print $3}' | sort -u)
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
[ -z "$missing" ] || fail "declared in the installed headers but not exported: $missing"
[ "$(echo "$declared" | wc -l)" -ge 13 ] || fail "found only these declarations: $declared"
for private in dibkit.h platform.h codec.h lasterror.h fileio.h gdi.h faults.h; do
  [ ! -e "$headers/$private" ] || fail "the private header $private is installed"
done
echo "test-package: consumer built with find_package and with pkg-config; $(echo "$declared" | wc -l) declarations, all exported"
