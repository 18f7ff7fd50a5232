#!/bin/sh
# Fetches the upstream libpng tarball of Debian's libpng1.6 source package,
# and the Debian tarball that carries the package's patches (its security
# fixes among them), into DESTDIR, for the bundled static libpng.
#
#   scripts/fetch-libpng-source.sh DESTDIR
#
# When the apt sources have no deb-src entry yet, scripts/install-packages.sh
# adds one beside each deb entry and updates the lists (as root or through
# sudo).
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

mkdir -p "$dest"
have_patches() {
    ls "$dest"/libpng1.6_*.debian.tar.xz >/dev/null 2>&1
}
if [ -s "$dest/$tarball" ] && have_patches; then
    exit 0
fi

# A missing deb-src entry is added, and the lists updated, by the one
# script that changes the system.
here=$(cd "$(dirname "$0")" && pwd)
"$here/install-packages.sh" --enable-deb-src
if ! apt-cache showsrc libpng1.6 2>/dev/null | grep -q '^Package:'; then
    "$here/install-packages.sh" --update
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
