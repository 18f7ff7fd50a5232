#!/usr/bin/env bash
# The one place where the scripts change the system.  Each change is said
# before it is made, then made as root: directly when running as root,
# through sudo otherwise.  Without either it stops with a message that says
# what was needed.
#
#   scripts/install-packages.sh PACKAGE...           install those not installed yet
#   scripts/install-packages.sh --add-architecture ARCH
#                                                    let dpkg install ARCH packages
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
