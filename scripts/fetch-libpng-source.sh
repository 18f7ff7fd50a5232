#!/bin/sh
# Fetches the upstream libpng tarball of Debian's libpng1.6 source package,
# and the Debian tarball that carries the package's patches (its security
# fixes among them), into DESTDIR, for the bundled static libpng.
#
#   scripts/fetch-libpng-source.sh DESTDIR
#
# Needs root when the apt sources have no deb-src entry yet: one is added
# beside each deb entry (of /etc/apt/sources.list.d/debian.sources, or of
# /etc/apt/sources.list where that is what the machine has) and the lists are
# updated.
#
# apt-get may exit non-zero after downloading the upstream tarball: a newer
# revision of the package can be listed whose other files are not on the
# mirror yet.  Then the newest older revision that downloads whole provides
# the patches.  Success is both tarballs being there.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 DESTDIR" >&2
    exit 2
fi
dest=$1
tarball=libpng1.6_1.6.39.orig.tar.gz
sources=/etc/apt/sources.list.d/debian.sources

mkdir -p "$dest"
have_patches() {
    ls "$dest"/libpng1.6_*.debian.tar.xz >/dev/null 2>&1
}
if [ -s "$dest/$tarball" ] && have_patches; then
    exit 0
fi

as_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "$0: $1 has no deb-src entry; run as root to add one" >&2
        exit 1
    fi
}
need_update=no
if [ -f "$sources" ]; then
    if ! grep -Eq '^Types:.*deb-src' "$sources"; then
        as_root "$sources"
        # deb822 stanzas: "Types: deb" becomes "Types: deb deb-src".
        sed -i -E '/^Types:/{/deb-src/!s/(^Types:.*\<deb\>.*)$/\1 deb-src/}' "$sources"
        need_update=yes
    fi
elif [ -f /etc/apt/sources.list ] && ! grep -Eq '^deb-src ' /etc/apt/sources.list; then
    as_root /etc/apt/sources.list
    # One-line entries: a deb-src line after each deb line.
    sed -i -E 's/^deb (.*)$/&\ndeb-src \1/' /etc/apt/sources.list
    need_update=yes
fi
if [ "$need_update" = no ] && ! apt-cache showsrc libpng1.6 2>/dev/null | grep -q '^Package:'; then
    need_update=yes
fi
if [ "$need_update" = yes ]; then
    apt-get update -qq
fi

(cd "$dest" && apt-get source -qq --download-only libpng1.6) >/dev/null 2>&1 || true
if ! have_patches; then
    for version in $(apt-cache showsrc libpng1.6 2>/dev/null | sed -n 's/^Version: //p' | sort -V -r -u); do
        (cd "$dest" && apt-get source -qq --download-only "libpng1.6=$version") >/dev/null 2>&1 || true
        have_patches && break
    done
fi

if [ ! -s "$dest/$tarball" ]; then
    echo "$0: apt-get source did not bring $tarball" >&2
    exit 1
fi
if ! have_patches; then
    echo "$0: no revision of libpng1.6 brought its Debian tarball" >&2
    exit 1
fi
