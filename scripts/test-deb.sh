#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The Debian source package (debian/) as a distribution builds it, and its
# binary packages as a Debian user gets them:
#   1. a fresh Debian root: debootstrap --variant=minbase of this machine's
#      release into build-deb/root (the base system is kept as
#      build-deb/cache/CODENAME-minbase.tar and unpacked afresh each run),
#      with this machine's apt sources;
#   2. in it, as an ordinary user, dpkg-buildpackage on the tree's files
#      (those git lists), twice, in two folders of different names, one
#      after the other:
#        b/ first, DEB_BUILD_OPTIONS=nocheck, over the build dependencies
#           without the test suite's;
#        then README.md's recipe (cmake -S . -B build && cmake --build build
#           --parallel, installed into a folder) on a copy of the tree, where
#           GoogleTest is missing, and -DZEZAZU_TESTS=ON refused for that;
#        a/ with the test suite (GoogleTest, pngcheck, strace added);
#      each build checks the library's exports against
#      debian/libzezazu32-1.symbols (dpkg-gensymbols -c4);
#   3. the root is left (unmounted and removed, also on failure); the files
#      of each build are in build-deb/a and build-deb/b;
#   4. lintian on a/'s .changes: no error and no warning;
#   5. the .deb files of a/ and b/ are byte for byte the same; each package
#      holds its files, its copyright and its changelog;
#   6. the three packages are installed into this machine with apt-get
#      (scripts/install-packages.sh: as root, or through sudo), hosts built
#      from tests/package/consumer.c with find_package and with pkg-config,
#      no path given to either, and run, and the tool run from /usr/bin;
#   7. the packages are removed again (also when a step failed) and nothing
#      of them is left.
# Steps 1-3 need root: run as root, or as a user with sudo (this script
# then runs itself through sudo for them, and hands build-deb/ back).
# Packages of these names installed before are replaced, then removed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-deb
me=test-deb
fail() { echo "$me: $*" >&2; exit 1; }
. scripts/jobs.sh

# ---- 1.-3. the builds in a fresh Debian root (as root) ----
# build_in_root TREE.tar VERSION: the tree's files, and the package's
# version.  Run it in a subshell: it sets a trap on EXIT.
build_in_root() {
  local tree=$1 version=$2 chroot=$build/root cache=$build/cache
  local codename uri base
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  uri=$(sed -nE 's/^URIs:[[:space:]]*([^[:space:]]+).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
    head -n 1)
  [ -n "$uri" ] || uri=http://deb.debian.org/debian
  base=$cache/$codename-minbase.tar

  unmount_root() {
    local m
    for m in dev proc; do
      if mountpoint -q "$chroot/$m"; then umount -R "$chroot/$m" || umount -l "$chroot/$m"; fi
    done
    ! grep -q " $chroot/" /proc/self/mounts || { echo "$me: still mounted under $chroot" >&2; return 1; }
  }
  leave_root() {
    unmount_root && rm -rf --one-file-system "$chroot"
    # Through sudo: build-deb/ goes back to the user who called it.
    if [ -n "${SUDO_UID:-}" ]; then chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$build"; fi
  }
  trap leave_root EXIT
  trap 'exit 130' INT TERM
  leave_root
  mkdir -p "$cache"
  if [ ! -f "$base" ]; then
    echo "$me: making the base system of $codename (debootstrap --variant=minbase, once)"
    rm -rf "$cache/bootstrap"
    debootstrap --variant=minbase "$codename" "$cache/bootstrap" "$uri" >"$cache/debootstrap.log" 2>&1 ||
      { tail -n 20 "$cache/debootstrap.log" >&2; fail "debootstrap failed (log $cache/debootstrap.log)"; }
    tar -C "$cache/bootstrap" -cf "$base.part" . && mv "$base.part" "$base"
    rm -rf "$cache/bootstrap"
  fi
  mkdir -p "$chroot"
  tar -C "$chroot" -xf "$base"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    cp /etc/apt/sources.list.d/debian.sources "$chroot/etc/apt/sources.list.d/"
    rm -f "$chroot/etc/apt/sources.list"
  fi
  cp /etc/resolv.conf "$chroot/etc/resolv.conf"
  mount -t proc proc "$chroot/proc"
  mount --rbind /dev "$chroot/dev"
  mount --make-rslave "$chroot/dev"

  in_root() {  # as root in the root
    chroot "$chroot" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"
  }
  as_builder() {  # a shell command, as the ordinary user builder
    chroot --userspec=builder:builder "$chroot" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/builder \
      LC_ALL=C.UTF-8 CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL" bash -euc "$1"
  }
  apt_root() {
    in_root apt-get -o DPkg::Lock::Timeout=600 -y -qq --no-install-recommends "$@" >"$cache/apt.log" 2>&1 ||
      { tail -n 20 "$cache/apt.log" >&2; fail "apt-get $1 failed in the root"; }
  }

  in_root useradd --create-home builder
  local folder
  for folder in a second-place recipe; do
    mkdir -p "$chroot/home/builder/$folder/zezazu32-$version"
    tar -C "$chroot/home/builder/$folder/zezazu32-$version" -xf "$tree"
  done
  in_root chown -R builder:builder /home/builder

  echo "$me: a fresh $codename root: the build dependencies without the tests'"
  apt_root update
  apt_root install build-essential
  apt_root build-dep --build-profiles nocheck /home/builder/a/zezazu32-$version

  echo "$me: dpkg-buildpackage in second-place/, DEB_BUILD_OPTIONS=nocheck"
  as_builder "cd ~/second-place/zezazu32-$version && DEB_BUILD_OPTIONS='nocheck parallel=$CMAKE_BUILD_PARALLEL_LEVEL' \
    DEB_BUILD_PROFILES=nocheck dpkg-buildpackage -us -uc >../build.log 2>&1" ||
    { tail -n 40 "$chroot/home/builder/second-place/build.log" >&2; fail "the nocheck build failed"; }

  # README.md's recipe, where GoogleTest is missing.
  echo "$me: README.md's recipe without GoogleTest"
  as_builder 'cd ~/recipe/zezazu32-*/ &&
    cmake -S . -B build >../configure.log 2>&1 && grep -q "tests: not built" ../configure.log &&
    cmake --build build --parallel >../build.log 2>&1 && cmake --install build --prefix ~/recipe/prefix >/dev/null &&
    test -f ~/recipe/prefix/lib/libzezazu32.so.1.0.0 && test -x ~/recipe/prefix/bin/zezazu' ||
    { cat "$chroot/home/builder/recipe/"*.log >&2; fail "README.md's recipe failed without GoogleTest"; }
  as_builder 'cd ~/recipe/zezazu32-*/ && ! cmake -S . -B build-tests -DZEZAZU_TESTS=ON >../tests.log 2>&1 &&
    grep -q "GoogleTest is missing" ../tests.log' ||
    { cat "$chroot/home/builder/recipe/tests.log" >&2; fail "-DZEZAZU_TESTS=ON did not stop for the missing GoogleTest"; }

  echo "$me: dpkg-buildpackage in a/, with the test suite"
  apt_root build-dep /home/builder/a/zezazu32-$version
  as_builder "cd ~/a/zezazu32-$version && DEB_BUILD_OPTIONS='parallel=$CMAKE_BUILD_PARALLEL_LEVEL' \
    dpkg-buildpackage -us -uc >../build.log 2>&1" ||
    { tail -n 60 "$chroot/home/builder/a/build.log" >&2; fail "the build with the test suite failed"; }
  grep -E '^(100% tests passed|[0-9]+% tests passed)' "$chroot/home/builder/a/build.log" | sed "s/^/$me: a: /" || true

  rm -rf "$build/a" "$build/b"
  mkdir -p "$build/a" "$build/b"
  find "$chroot/home/builder/a" -maxdepth 1 -type f -exec cp {} "$build/a/" \;
  find "$chroot/home/builder/second-place" -maxdepth 1 -type f -exec cp {} "$build/b/" \;
  trap - EXIT
  leave_root
}

if [ "${1:-}" = --build-in-root ]; then
  [ "$(id -u)" -eq 0 ] || fail "--build-in-root runs as root"
  (build_in_root "$2" "$3")
  exit 0
fi

scripts/build-deps.sh
# debootstrap for the root; git for the tree's files; dpkg-dev and lintian
# for the checks.
scripts/install-packages.sh debootstrap git dpkg-dev lintian
packages=(libzezazu32-1 libzezazu32-dev zezazu)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
sample=$root/tests/data/pngsuite/basn3p04.png
version=$(dpkg-parsechangelog -S Version)
cmake_version=$(sed -nE 's/^project\(zezazu32 VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)
[ "$version" = "$cmake_version" ] ||
  fail "debian/changelog's version $version is not CMakeLists.txt's $cmake_version"

work=$(mktemp -d "${TMPDIR:-/tmp}/zezazu-deb.XXXXXX")
removed=1
remove() {
  [ "$removed" -eq 1 ] && return
  removed=1
  scripts/install-packages.sh --remove "${packages[@]}"
}
trap 'remove; rm -rf "$work"' EXIT

# The tree's files, as git lists them (tracked, and new ones not ignored).
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -f "$file" ] && printf '%s\0' "$file"; done |
  tar --null -T - -cf "$work/tree.tar"
mkdir -p "$build"
if [ "$(id -u)" -eq 0 ]; then
  (build_in_root "$work/tree.tar" "$version")
else
  command -v sudo >/dev/null || fail "the fresh Debian root needs root: run as root, or install sudo"
  echo "$me: building in a fresh Debian root (debootstrap, chroot, mounts) through sudo"
  sudo env CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL" "$root/scripts/test-deb.sh" \
    --build-in-root "$work/tree.tar" "$version"
fi

# ---- 4. lintian ----
changes=$build/a/zezazu32_${version}_$arch.changes
[ -f "$changes" ] || fail "no $changes"
echo "$me: lintian $(basename "$changes")"
lintian --fail-on error,warning --display-info "$changes" | sed "s/^/$me: lintian: /"

# ---- 5. the packages: reproducible, and what each holds ----
debs=$(cd "$build/a" && ls ./*.deb | sed 's|^\./||' | sort)
[ "$debs" = "$(cd "$build/b" && ls ./*.deb | sed 's|^\./||' | sort)" ] ||
  fail "the two builds made different sets of packages"
for deb in $debs; do
  cmp -s "$build/a/$deb" "$build/b/$deb" || fail "$deb differs between the two builds"
done
for part in dsc tar.xz; do
  cmp -s "$build/a/zezazu32_$version.$part" "$build/b/zezazu32_$version.$part" ||
    fail "the source package's .$part differs between the two builds"
done
echo "$me: both builds gave the same bytes: $(echo "$debs" | tr '\n' ' ')and the same source package"
[ "$(echo "$debs" | wc -l)" -eq 5 ] || fail "not the five packages (three and two -dbgsym): $debs"
tar -tJf "$build/a/zezazu32_$version.tar.xz" | grep -E '^[^/]+/third_party(/|$)' >/dev/null &&
  fail "the source package holds third_party/"

deb_of() { echo "$build/a/${1}_${version}_$arch.deb"; }
contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|' | grep -v '/$' | sort; }
lib=/usr/lib/$multiarch
expect() {  # PACKAGE EXPECTED-PATHS: the package's files, exactly
  local actual doc=/usr/share/doc/$1
  actual=$(contents "$(deb_of "$1")")
  local wanted
  wanted=$(printf '%s\n%s/copyright\n%s/changelog.gz\n' "$2" "$doc" "$doc" | sort)
  [ "$actual" = "$wanted" ] || fail "$1 holds
$actual
instead of
$wanted"
}
expect libzezazu32-1 "$lib/libzezazu32.so.1
$lib/libzezazu32.so.1.0.0"
expect libzezazu32-dev "/usr/include/zezazu32/globalmem.h
/usr/include/zezazu32/wintypes.h
/usr/include/zezazu32/zezazu32.h
$lib/cmake/zezazu32/zezazu32Config.cmake
$lib/cmake/zezazu32/zezazu32ConfigVersion.cmake
$lib/cmake/zezazu32/zezazu32Targets-none.cmake
$lib/cmake/zezazu32/zezazu32Targets.cmake
$lib/libzezazu32.so
$lib/pkgconfig/zezazu32.pc"
expect zezazu "/usr/bin/zezazu
/usr/share/man/man1/zezazu.1.gz"
for package in "${packages[@]}"; do
  dpkg-deb --fsys-tarfile "$(deb_of "$package")" | tar -xO "./usr/share/doc/$package/copyright" |
    cmp -s - debian/copyright || fail "$package's copyright file is not debian/copyright"
done
[ "$(dpkg-deb -f "$(deb_of libzezazu32-dev)" Depends)" = "libzezazu32-1 (= $version)" ] ||
  fail "libzezazu32-dev depends on '$(dpkg-deb -f "$(deb_of libzezazu32-dev)" Depends)'"
for package in libzezazu32-1 zezazu; do
  dpkg-deb -f "$(deb_of "$package")" Depends | grep libpng16 >/dev/null || fail "$package does not depend on libpng"
done
for package in libzezazu32-1 libzezazu32-dev; do
  [ "$(dpkg-deb -f "$(deb_of "$package")" Multi-Arch)" = same ] || fail "$package is not Multi-Arch: same"
done
dpkg-deb -I "$(deb_of libzezazu32-1)" symbols | grep -x ' GlobalAlloc@ZEZAZU32_1.0 1.0.0' >/dev/null ||
  fail "libzezazu32-1's symbols file lacks GlobalAlloc@ZEZAZU32_1.0"
# The library is hardened as dpkg-buildflags makes it: full RELRO, bind now.
dpkg-deb -x "$(deb_of libzezazu32-1)" "$work/unpacked"
readelf -d "$work/unpacked$lib/libzezazu32.so.1.0.0" | grep -E '\(FLAGS\).*BIND_NOW' >/dev/null ||
  fail "libzezazu32.so.1 is not linked with -z now"
readelf -lW "$work/unpacked$lib/libzezazu32.so.1.0.0" | grep GNU_RELRO >/dev/null ||
  fail "libzezazu32.so.1 has no RELRO segment"
for deb in $debs; do
  echo "$me: $deb:"
  dpkg-deb -c "$build/a/$deb" | awk '{ print "    " $6 }' | grep -v '/$'
done

# ---- 6. installed ----
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep "install ok installed" >/dev/null; then
    echo "$me: $package is installed already: it is replaced by this build, and removed at the end"
  fi
done
removed=0
files=()
for package in "${packages[@]}"; do files+=("$(deb_of "$package")"); done
scripts/install-packages.sh --deb "${files[@]}"

# Hosts and the tool against the system.
env -u CMAKE_PREFIX_PATH cmake -S tests/package -B "$work/cmake-consumer" >/dev/null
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
# dpkg-shlibdeps would make a host's package depend on the version of the
# symbols it uses.
nm -D --undefined-only --with-symbol-versions "$work/pkgconfig-consumer" |
  grep -E ' PNGReadGraphicFile@ZEZAZU32_1\.0$' >/dev/null || fail "the host does not call PNGReadGraphicFile@ZEZAZU32_1.0"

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

# ---- 7. removed ----
remove
for path in "$lib/libzezazu32.so.1" "$lib/libzezazu32.so" /usr/include/zezazu32 /usr/bin/zezazu \
    "$lib/pkgconfig/zezazu32.pc" "$lib/cmake/zezazu32" /usr/share/doc/libzezazu32-1; do
  [ ! -e "$path" ] || fail "$path is left after the removal"
done
env -u PKG_CONFIG_PATH pkg-config --exists zezazu32 && fail "pkg-config still finds zezazu32"
echo "$me: the source package built twice in a fresh root, the same bytes; lintian: no error, no warning;" \
  "${packages[*]} installed, used by find_package and pkg-config hosts and as a tool, removed"
