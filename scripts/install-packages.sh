#!/usr/bin/env bash
# The one place where the scripts change the system.  Each change is said
# before it is made, then made as root: directly when running as root,
# through sudo otherwise.  Without either it stops with a message that says
# what was needed.
#
#   scripts/install-packages.sh PACKAGE...           install those not installed yet
#   scripts/install-packages.sh --add-architecture ARCH
#                                                    let dpkg install ARCH packages
#   scripts/install-packages.sh --enable-deb-src     add a deb-src entry beside each
#                                                    deb entry of the apt sources
#   scripts/install-packages.sh --update             refresh the package lists
#
# Packages go in quietly, without prompts and without recommended extras.
set -euo pipefail

me=$(basename "$0")
say() { printf '%s: %s\n' "$me" "$*" >&2; }

# Runs its arguments as root.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@" || { say "sudo $1 failed; run the command as root instead"; exit 1; }
  else
    say "this needs root, and sudo is not installed: run the command as root, or install sudo"
    exit 1
  fi
}

how() { [ "$(id -u)" -eq 0 ] && echo "as root" || echo "through sudo"; }

apt_get() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

sources=/etc/apt/sources.list.d/debian.sources
list=/etc/apt/sources.list

enable_deb_src() {
  if [ -f "$sources" ]; then
    grep -Eq '^Types:.*deb-src' "$sources" && return 0
    say "adding deb-src to the Types of $sources ($(how)), for apt-get source"
    # deb822 stanzas: "Types: deb" becomes "Types: deb deb-src".
    as_root sed -i -E '/^Types:/{/deb-src/!s/(^Types:.*\<deb\>.*)$/\1 deb-src/}' "$sources"
  elif [ -f "$list" ]; then
    grep -Eq '^deb-src ' "$list" && return 0
    say "adding a deb-src line after each deb line of $list ($(how)), for apt-get source"
    as_root sed -i -E 's/^deb (.*)$/&\ndeb-src \1/' "$list"
  else
    say "no apt sources found ($sources, $list)"
    exit 1
  fi
  say "updating the package lists ($(how))"
  apt_get update -qq
}

case "${1:-}" in
  --add-architecture)
    [ $# -eq 2 ] || { say "usage: $me --add-architecture ARCH"; exit 2; }
    dpkg --print-foreign-architectures | grep -qx "$2" && exit 0
    [ "$(dpkg --print-architecture)" = "$2" ] && exit 0
    say "adding the foreign architecture $2 to dpkg ($(how))"
    as_root dpkg --add-architecture "$2"
    exit 0 ;;
  --enable-deb-src)
    enable_deb_src
    exit 0 ;;
  --update)
    say "updating the package lists ($(how))"
    apt_get update -qq
    exit 0 ;;
  -*)
    say "unknown option $1"
    exit 2 ;;
esac

missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
say "installing ${missing[*]} with apt-get ($(how))"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
