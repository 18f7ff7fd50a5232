#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Fetches the files of one Debian source package revision, as a pin file
# names them (cmake/libpng.pin), into DESTDIR, and checks their SHA-256 sums:
#
#   scripts/fetch-source-package.sh PINFILE DESTDIR
#
# A pin file holds the lines
#   package NAME
#   version VERSION
#   release CODENAME             (the Debian release whose index lists it)
#   sha256 SUM FILE              (one line per file that is used)
#
# Files already in DESTDIR with the right sums are kept; others are fetched
# with apt-get source from the Debian mirrors this machine's apt sources name,
# at the pinned release's suites (CODENAME, CODENAME-updates,
# CODENAME-security, beside those of the machine's own release).  apt runs
# on a private configuration in a temporary folder: the machine's apt
# sources and lists are left as they are, and no root is needed.
#
# Exactly the pinned revision is fetched, never another one.  Exits non-zero,
# saying what to do, when it cannot be had or a sum does not match.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 PINFILE DESTDIR" >&2
    exit 2
fi
pin=$1
dest=$2
me=$(basename "$0")
fail() { printf '%s: %s\n' "$me" "$*" >&2; exit 1; }

[ -f "$pin" ] || fail "no pin file $pin"
package=$(sed -nE 's/^package[[:space:]]+([^[:space:]]+)[[:space:]]*$/\1/p' "$pin")
version=$(sed -nE 's/^version[[:space:]]+([^[:space:]]+)[[:space:]]*$/\1/p' "$pin")
release=$(sed -nE 's/^release[[:space:]]+([^[:space:]]+)[[:space:]]*$/\1/p' "$pin")
sums=$(sed -nE 's/^sha256[[:space:]]+([0-9a-f]{64})[[:space:]]+([^[:space:]]+)[[:space:]]*$/\1  \2/p' "$pin")
[ -n "$package" ] && [ -n "$version" ] && [ -n "$release" ] && [ -n "$sums" ] ||
    fail "$pin lacks a package, version, release or sha256 line"

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

# Removes every pinned file whose sum is wrong; true when all are there.
check_files() {
    local ok=0 sum file
    while read -r sum file; do
        if [ -f "$dest/$file" ]; then
            if [ "$(sha256sum "$dest/$file" | cut -d' ' -f1)" = "$sum" ]; then
                continue
            fi
            echo "$me: $file has the wrong SHA-256; removed it" >&2
            rm -f "$dest/$file"
        fi
        ok=1
    done <<<"$sums"
    return $ok
}
check_files && exit 0

# ---- the mirrors: each of the machine's Debian archives, at the pinned
# release's suites ----
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || fail "cannot tell this machine's Debian release (/etc/os-release)"
entries=$( {
    # deb822 stanzas: Types, URIs, Suites, Signed-By, Enabled.
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk '
            function flush() {
                if (types ~ /deb/ && enabled !~ /^no$/)
                    for (u in uri) for (s in suite) print uri[u], suite[s], key
                delete uri; delete suite; types = ""; key = "-"; enabled = ""
            }
            BEGIN { key = "-" }
            /^[[:space:]]*$/ { flush(); next }
            /^#/ { next }
            { field = tolower($1); sub(/:$/, "", field) }
            field == "types" { types = $0 }
            field == "enabled" { enabled = tolower($2) }
            field == "signed-by" && $2 ~ /^\// { key = $2 }
            field == "uris" { for (i = 2; i <= NF; i++) uri[i] = $i }
            field == "suites" { for (i = 2; i <= NF; i++) suite[i] = $i }
            END { flush() }' "$file"
    done
    # One-line entries: deb [options] URI SUITE COMPONENTS...
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -nE 's/^deb(-src)?[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+([^[:space:]]+).*$/\3 \4 \2/p' "$file" |
            while read -r uri suite options; do
                key=$(sed -nE 's/.*signed-by=([^][:space:]]+).*/\1/p' <<<"$options")
                echo "$uri $suite ${key:--}"
            done
    done
} | while read -r uri suite key; do
        # The machine's release suites only, renamed to the pinned release's.
        case "$suite" in
            "$codename" | "$codename"-*) echo "${uri%/} ${release}${suite#"$codename"} $key" ;;
        esac
    done | sort -u)
[ -n "$entries" ] || fail "the apt sources name no Debian archive of $codename to fetch $package from"

# ---- a private apt: its own sources, lists and cache ----
work=$(mktemp -d "$dest/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/files"
source_line() {  # URI SUITE KEY
    if [ "$3" = - ]; then
        echo "deb-src $1 $2 main"
    else
        echo "deb-src [signed-by=$3] $1 $2 main"
    fi
}
apt_private() {  # apt-get|apt-cache SOURCES-FILE arguments...
    local tool=$1 list=$2
    shift 2
    "$tool" -q -o Dir::Etc::SourceList="$list" -o Dir::Etc::SourceParts="$work/parts" \
        -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" \
        -o APT::Sandbox::User="$(id -un)" "$@"
}
while read -r uri suite key; do source_line "$uri" "$suite" "$key"; done <<<"$entries" >"$work/all.list"
echo "$me: reading the source indexes of $release"
# A suite that the mirror lacks fails the update but not the others.
apt_private apt-get "$work/all.list" update >"$work/update.log" 2>&1 ||
    grep -E '^(E|W):' "$work/update.log" >&2 || true

# A suite's index can list the revision while its pool no longer (or not yet)
# holds all its files: each archive and suite is tried on its own, for the
# same revision.
tried=""
while read -r uri suite key; do
    source_line "$uri" "$suite" "$key" >"$work/one.list"
    tried="$tried $uri $suite;"
    if (cd "$work/files" && apt_private apt-get "$work/one.list" source --download-only -qq \
            "$package=$version") >"$work/source.log" 2>&1; then
        while read -r sum file; do
            [ -f "$work/files/$file" ] && mv -f "$work/files/$file" "$dest/$file"
        done <<<"$sums"
        check_files && {
            echo "$me: fetched $package $version ($suite)"
            exit 0
        }
    fi
    rm -f "$work/files"/*
done <<<"$entries"

offered=$(apt_private apt-cache "$work/all.list" showsrc "$package" 2>/dev/null |
          sed -n 's/^Version: //p' | sort -uV | tr '\n' ' ' | sed 's/ $//')
fail "$package $version could not be fetched (tried:$tried).  Either copy its files
$(sed 's/^/    /' <<<"$sums")
into $dest, or change $pin to a revision that $release offers (its indexes list: ${offered:-none}),
with the sums of its files, and rerun every test stage."
