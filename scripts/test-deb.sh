#!/usr/bin/env bash
# The Debian packages, as a Debian user gets them:
#   1. builds the tree for /usr in build-deb/ (the preset deb) and makes the
#      packages with `cpack -G DEB`: libzezazu32-1 (the library under its soname),
#      libzezazu32-dev (link name, headers, CMake package, pkg-config file)
#      and zezazu (the tool and its manual page), and checks what each holds;
#   2. installs them into this machine with apt-get (through
#      scripts/install-packages.sh: as root, or through sudo);
#   3. builds tests/package/consumer.c against the system's paths, with
#      find_package and with pkg-config and no path given to either, runs
#      both (no LD_LIBRARY_PATH: the loader finds the library), and runs the
#      tool from /usr/bin;
#   4. removes the packages again (also when a step failed) and checks that
#      nothing of them is left.
# Packages of these names installed before are replaced, then removed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-deps.sh
# dpkg-shlibdeps (dpkg-dev) and file for CPack's dependency list.
scripts/install-packages.sh dpkg-dev file
root=$(pwd)
build=$root/build-deb
. scripts/jobs.sh
fail() { echo "test-deb: $*" >&2; exit 1; }
packages=(libzezazu32-1 libzezazu32-dev zezazu)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
sample=$root/tests/data/pngsuite/basn3p04.png

# ---- 1. the packages ----
rm -rf "$build"
cmake --preset deb >/dev/null
cmake --build --preset deb >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -nE 's/^project\(zezazu32 VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)
files=()
for package in "${packages[@]}"; do
  file=$build/${package}_${version}-1_$(dpkg --print-architecture).deb
  [ -f "$file" ] || fail "no package file $file"
  [ "$(dpkg-deb -f "$file" Package)" = "$package" ] || fail "$file is not the package $package"
  files+=("$file")
done
[ "$(find "$build" -maxdepth 1 -name '*.deb' | wc -l)" -eq 3 ] || fail "more packages than the three"

# Each package holds its own files and nothing of another's.
contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|' | grep -v '/$' | sort; }
lib=/usr/lib/$multiarch
expect() {  # FILE EXPECTED-PATHS: the package's files, exactly
  local actual
  actual=$(contents "$1")
  [ "$actual" = "$(sort <<<"$2")" ] || fail "$(basename "$1") holds
$actual
instead of
$2"
}
expect "${files[0]}" "$lib/libzezazu32.so.1
$lib/libzezazu32.so.1.0.0"
expect "${files[1]}" "/usr/include/zezazu32/globalmem.h
/usr/include/zezazu32/wintypes.h
/usr/include/zezazu32/zezazu32.h
$lib/cmake/zezazu32/zezazu32Config.cmake
$lib/cmake/zezazu32/zezazu32ConfigVersion.cmake
$lib/cmake/zezazu32/zezazu32Targets-relwithdebinfo.cmake
$lib/cmake/zezazu32/zezazu32Targets.cmake
$lib/libzezazu32.so
$lib/pkgconfig/zezazu32.pc"
expect "${files[2]}" "/usr/bin/zezazu
/usr/share/man/man1/zezazu.1.gz"
[ "$(dpkg-deb -f "${files[1]}" Depends)" = "libzezazu32-1 (= $version-1)" ] ||
  fail "libzezazu32-dev depends on '$(dpkg-deb -f "${files[1]}" Depends)'"
for file in "${files[0]}" "${files[2]}"; do
  dpkg-deb -f "$file" Depends | grep libpng16 >/dev/null || fail "$(basename "$file") does not depend on libpng"
done
# Installing or removing the library runs ldconfig through dpkg's trigger.
dpkg-deb -I "${files[0]}" triggers | grep -x 'activate-noawait ldconfig' >/dev/null ||
  fail "libzezazu32-1 has no ldconfig trigger"
dpkg-deb -I "${files[0]}" shlibs | grep -x "libzezazu32 1 libzezazu32-1 (>= $version)" >/dev/null ||
  fail "libzezazu32-1's shlibs file is '$(dpkg-deb -I "${files[0]}" shlibs)'"
for file in "${files[@]}"; do
  echo "test-deb: $(basename "$file"):"
  dpkg-deb -c "$file" | sed 's/^/    /'
done

# ---- 2. installed ----
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep "install ok installed" >/dev/null; then
    echo "test-deb: $package is installed already: it is replaced by this build, and removed at the end"
  fi
done
removed=0
remove() {
  [ "$removed" -eq 1 ] && return
  removed=1
  scripts/install-packages.sh --remove "${packages[@]}"
}
work=$(mktemp -d "${TMPDIR:-/tmp}/zezazu-deb.XXXXXX")
trap 'remove; rm -rf "$work"' EXIT
scripts/install-packages.sh --deb "${files[@]}"

# ---- 3. hosts and the tool against the system ----
env -u CMAKE_PREFIX_PATH cmake -S tests/package -B "$work/cmake-consumer" -G Ninja >/dev/null
found=$(sed -nE 's/^zezazu32_DIR:PATH=(.*)$/\1/p' "$work/cmake-consumer/CMakeCache.txt")
[ "$found" = "$lib/cmake/zezazu32" ] || fail "find_package found the package in '$found'"
cmake --build "$work/cmake-consumer" >/dev/null
env -u LD_LIBRARY_PATH "$work/cmake-consumer/consumer" "$sample" "$work/cmake-out.png"

# shellcheck disable=SC2046
env -u PKG_CONFIG_PATH cc -std=c99 -Wall -Wextra -pedantic -Werror tests/package/consumer.c \
  -o "$work/pkgconfig-consumer" $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs zezazu32)
env -u LD_LIBRARY_PATH "$work/pkgconfig-consumer" "$sample" "$work/pkgconfig-out.png"
resolved=$(env -u LD_LIBRARY_PATH ldd "$work/pkgconfig-consumer" | sed -nE 's/^[[:space:]]*libzezazu32\.so\.1 => ([^ ]+) .*/\1/p')
# (/lib may be a link to /usr/lib.)
[ -n "$resolved" ] && [ "$(realpath "$resolved")" = "$(realpath "$lib/libzezazu32.so.1")" ] ||
  fail "the host loads libzezazu32.so.1 from '$resolved'"

[ "$(command -v zezazu)" = /usr/bin/zezazu ] || fail "zezazu is $(command -v zezazu || echo missing)"
zezazu info "$sample"
zezazu tobmp "$sample" "$work/sample.bmp"
zezazu topng "$work/sample.bmp" "$work/again.png"
zezazu info "$work/again.png" | grep '32 x 32 pixels, 4 bits per pixel' >/dev/null ||
  fail "the tool's round trip changed the image"
gzip -t /usr/share/man/man1/zezazu.1.gz || fail "the manual page is not a sound gzip file"
if command -v man >/dev/null; then
  [ "$(man -w zezazu)" = /usr/share/man/man1/zezazu.1.gz ] || fail "man does not find zezazu's page"
fi

# ---- 4. removed ----
remove
for path in "$lib/libzezazu32.so.1" "$lib/libzezazu32.so" /usr/include/zezazu32 /usr/bin/zezazu \
    "$lib/pkgconfig/zezazu32.pc" "$lib/cmake/zezazu32"; do
  [ ! -e "$path" ] || fail "$path is left after the removal"
done
env -u PKG_CONFIG_PATH pkg-config --exists zezazu32 && fail "pkg-config still finds zezazu32"
echo "test-deb: ${packages[*]} built, installed, used by find_package and pkg-config hosts and as a tool, removed"
