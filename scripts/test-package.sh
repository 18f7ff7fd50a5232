#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The installed package as a new user meets it, by the recipe that README.md
# and docs/host-api.md give:
#   cmake -S . -B build && cmake --build build --parallel   (no prefix at
#                                 configure; CMake's default generator)
#   cmake --install build --prefix PREFIX    (a fresh temporary folder)
# then hosts built against PREFIX with nothing but PKG_CONFIG_PATH, and with
# nothing but CMAKE_PREFIX_PATH: tests/package/consumer.c, which calls every
# function the installed headers declare, both ways, and README.md's "A host
# in ten lines" with the README's own command line; each is run.  Also checks
#   - the soname: libzezazu32.so.1.0.0 with soname libzezazu32.so.1, the
#     links libzezazu32.so.1 and libzezazu32.so, and hosts that record
#     libzezazu32.so.1;
#   - that the library exports exactly the documented dynamic symbols, each
#     under its version node (filter/zezazu32.map);
#   - that the pkg-config file stays right when staged with DESTDIR;
#   - that find_package refuses another major version;
#   - that every declared function is exported and no private header is
#     installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-deps.sh
root=$(pwd)
build=$root/build-package
. scripts/jobs.sh
fail() { echo "test-package: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zezazu-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
sample=$root/tests/data/pngsuite/basn3p04.png

# ---- the recipe: configure without a prefix, install into PREFIX ----
rm -rf "$build"
cmake -S . -B "$build/library" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEZAZU_TESTS=OFF >/dev/null
cmake --build "$build/library" --parallel >/dev/null
cmake --install "$build/library" --prefix "$prefix" >/dev/null

# ---- soname, links, exported symbols ----
libdir=$prefix/lib
[ -d "$libdir" ] || libdir=$(dirname "$(find "$prefix" -name 'libzezazu32.so.*.*.*' | head -1)")
[ -f "$libdir/libzezazu32.so.1.0.0" ] && [ ! -L "$libdir/libzezazu32.so.1.0.0" ] ||
  fail "no libzezazu32.so.1.0.0 in $libdir"
[ "$(readlink "$libdir/libzezazu32.so.1")" = libzezazu32.so.1.0.0 ] ||
  fail "libzezazu32.so.1 is not a link to libzezazu32.so.1.0.0"
[ "$(readlink "$libdir/libzezazu32.so")" = libzezazu32.so.1 ] ||
  fail "libzezazu32.so is not a link to libzezazu32.so.1"
soname=$(readelf -d "$libdir/libzezazu32.so.1.0.0" | sed -nE 's/.*\(SONAME\).*\[(.*)\]$/\1/p')
[ "$soname" = libzezazu32.so.1 ] || fail "the soname is '$soname', not libzezazu32.so.1"
# The six exports, the memory functions and the last-error pair, nothing
# else, each under the version node ZEZAZU32_1.0 (NAME@@NODE: the version a
# host links against), and the node itself.
node=ZEZAZU32_1.0
documented="DllEntryPoint
GlobalAlloc
GlobalFree
GlobalLock
GlobalSize
GlobalUnlock
PNGGetFileExtension
PNGGetFileInformation
PNGGetLibraryVersion
PNGReadGraphicFile
PNGWriteGraphicFile
zezazu_error_text
zezazu_last_error"
versioned=$(nm -D --defined-only --with-symbol-versions "$libdir/libzezazu32.so.1.0.0" | awk '{print $3}' |
  LC_ALL=C sort -u)
expected=$( (sed "s/\$/@@$node/" <<<"$documented"; echo "$node") | LC_ALL=C sort)
[ "$versioned" = "$expected" ] ||
  fail "the dynamic symbols and their versions differ from the documented ones:
$(diff <(echo "$expected") <(echo "$versioned") || true)"
exported=$(sed -n "s/@@$node\$//p" <<<"$versioned")

needs_soname() {  # PROGRAM: it records libzezazu32.so.1, and the exports it calls by their version
  readelf -d "$1" | grep '(NEEDED).*\[libzezazu32\.so\.1\]' >/dev/null ||
    fail "$1 does not record libzezazu32.so.1"
  nm -D --undefined-only --with-symbol-versions "$1" | grep -E " (GlobalFree|PNGReadGraphicFile)@$node\$" |
    wc -l | grep -x 2 >/dev/null || fail "$1 does not call GlobalFree and PNGReadGraphicFile at $node"
}
# Our licence comes with the library.
cmp -s "$prefix/share/doc/zezazu32/LICENSE" LICENSE || fail "the install lacks share/doc/zezazu32/LICENSE"

# ---- CMAKE_PREFIX_PATH only ----
cmake -S tests/package -B "$build/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$build/cmake-consumer" >/dev/null
needs_soname "$build/cmake-consumer/consumer"
# CMake gives the host a run path to the library's folder.
"$build/cmake-consumer/consumer" "$sample" "$work/cmake-out.png"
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
if ! output=$(cmake -S "$build/version-check" -B "$build/version-check/build" \
    -DCMAKE_PREFIX_PATH="$prefix" 2>&1); then
  echo "$output" >&2
  fail "find_package(zezazu32 2.0) did not refuse the package quietly"
fi

# ---- PKG_CONFIG_PATH only ----
pcdir=$(dirname "$(find "$prefix" -name zezazu32.pc)")
pc() { PKG_CONFIG_PATH=$pcdir pkg-config "$@"; }
[ "$(realpath "$(pc --variable=libdir zezazu32)")" = "$(realpath "$libdir")" ] ||
  fail "pkg-config's libdir is $(pc --variable=libdir zezazu32), not $libdir"
headers=$(pc --variable=includedir zezazu32)
[ -f "$headers/zezazu32.h" ] || fail "pkg-config's includedir $headers holds no zezazu32.h"
mkdir -p "$build/pkgconfig-consumer"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror tests/package/consumer.c \
  -o "$build/pkgconfig-consumer/consumer" $(pc --cflags --libs zezazu32)
needs_soname "$build/pkgconfig-consumer/consumer"
# At run time the loader finds the library through LD_LIBRARY_PATH, or
# through a run path given at the link (-Wl,-rpath,LIBDIR).
LD_LIBRARY_PATH=$(pc --variable=libdir zezazu32) \
  "$build/pkgconfig-consumer/consumer" "$sample" "$work/pkgconfig-out.png"
# shellcheck disable=SC2046
cc -std=c99 tests/package/consumer.c -o "$build/pkgconfig-consumer/consumer-rpath" \
  $(pc --cflags --libs zezazu32) -Wl,-rpath,"$(pc --variable=libdir zezazu32)"
"$build/pkgconfig-consumer/consumer-rpath" "$sample" "$work/rpath-out.png"

# ---- README.md's host, with the README's command line ----
mkdir -p "$build/readme-host"
awk '/^```c$/ { inside = 1; next } /^```$/ { inside = 0 } inside' README.md >"$build/readme-host/host.c"
[ -s "$build/readme-host/host.c" ] || fail "README.md has no \`\`\`c example"
(
  cd "$build/readme-host"
  export PKG_CONFIG_PATH=$pcdir
  # shellcheck disable=SC2046
  cc host.c $(pkg-config --cflags --libs zezazu32) -o host
)
needs_soname "$build/readme-host/host"
export LD_LIBRARY_PATH=$libdir
"$build/readme-host/host" "$sample" "$work/readme-out.png" || fail "README's host failed on $sample"
[ -s "$work/readme-out.png" ] || fail "README's host wrote no file"
if message=$("$build/readme-host/host" "$work/missing.png" "$work/never.png"); then
  fail "README's host succeeded on a missing file"
fi
[ "$message" = "Error opening the file" ] || fail "README's host printed '$message' for a missing file"
unset LD_LIBRARY_PATH

# ---- DESTDIR: the staged file points into the stage ----
stage=$work/stage
DESTDIR=$stage cmake --install "$build/library" --prefix /opt/zezazu32 >/dev/null
staged_pc=$(find "$stage" -name zezazu32.pc)
staged_headers=$(PKG_CONFIG_PATH=$(dirname "$staged_pc") pkg-config --variable=includedir zezazu32)
[ -f "$staged_headers/zezazu32.h" ] || fail "under DESTDIR the pkg-config file points at $staged_headers"

# ---- declarations, private headers ----
declared=$(grep -hv '^ *#' "$headers"/*.h | tr '\n' ' ' |
  grep -oE '(ZEZAZU_EXPORT|ZEZAZU_PLATFORM_API)[^;(]*\(' | sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *\($/\1/' | sort -u)
missing=$(comm -23 <(echo "$declared") <(echo "$exported" | sort -u))
[ -z "$missing" ] || fail "declared in the installed headers but not exported: $missing"
[ "$(echo "$declared" | wc -l)" -ge 13 ] || fail "found only these declarations: $declared"
for private in dibkit.h platform.h codec.h lasterror.h fileio.h gdi.h faults.h; do
  [ ! -e "$headers/$private" ] || fail "the private header $private is installed"
done
echo "test-package: installed with --prefix into a fresh folder; soname libzezazu32.so.1," \
  "$(wc -l <<<"$exported") documented symbols exported; consumer built with CMAKE_PREFIX_PATH and" \
  "with PKG_CONFIG_PATH, README's host built and run; $(echo "$declared" | wc -l) declarations, all exported"
