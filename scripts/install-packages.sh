#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The one place where the scripts change the system.  Each change is said
# before it is made, then made as root: directly when running as root,
# through sudo otherwise.  Without either it stops with a message that says
# what was needed.
#
#   scripts/install-packages.sh PACKAGE...           install those not installed yet
#   scripts/install-packages.sh --add-architecture ARCH
#                                                    let dpkg install ARCH packages
#   scripts/install-packages.sh --deb FILE.deb...    install package files (and what
#                                                    they depend on)
#   scripts/install-packages.sh --remove PACKAGE...  remove (purge) those installed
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

case "${1:-}" in
  --add-architecture)
    [ $# -eq 2 ] || { say "usage: $me --add-architecture ARCH"; exit 2; }
    dpkg --print-foreign-architectures | grep -qx "$2" && exit 0
    [ "$(dpkg --print-architecture)" = "$2" ] && exit 0
    say "adding the foreign architecture $2 to dpkg ($(how))"
    as_root dpkg --add-architecture "$2"
    exit 0 ;;
  --deb)
    shift
    [ $# -ge 1 ] || { say "usage: $me --deb FILE.deb..."; exit 2; }
    files=()
    for file in "$@"; do
      [ -f "$file" ] || { say "no package file $file"; exit 2; }
      files+=("$(realpath "$file")")  # apt-get takes a file by its path
    done
    say "installing the package files ${files[*]##*/} with apt-get ($(how))"
    apt_get install -y -qq --no-install-recommends "${files[@]}" >/dev/null
    exit 0 ;;
  --remove)
    shift
    installed=()
    for package in "$@"; do
      dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" &&
        installed+=("$package")
    done
    [ ${#installed[@]} -eq 0 ] && exit 0
    say "removing ${installed[*]} with apt-get ($(how))"
    apt_get purge -y -qq "${installed[@]}" >/dev/null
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
