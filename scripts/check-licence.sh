#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Every file of ours opens with its licence line, SPDX-License-Identifier:
# Zlib, in the file's comment syntax: on the first line, or on the second
# after a #! line.  Prints each file that lacks it and exits 1 when any does.
#
#   scripts/check-licence.sh
#
# The files are those git tracks, and new ones not yet added (not those it
# ignores); without git, those of the checkout outside .git/ and the build
# folders (build*/, out/).  Not ours, or unable to carry a comment, and so
# left out:
#   LICENSE                   the licence text itself
#   tests/data/               test images with their own READMEs (the
#                             PngSuite keeps its LICENSE there)
#   fuzz/seeds/               binary seed files
#   third_party/*.tar.gz      third-party releases, under their own licences
#   third_party/SHA256SUMS    read by sha256sum -c, line by line
#   *.patch                   patches of third-party code (libpng, zlib-ng)
#   *.json                    JSON has no comments (CMakePresets.json)
#   debian/changelog          its first line is the package's name and version
#   debian/copyright          its first line is the format's URL; it names
#                             the licence of every file itself
#   debian/source/format      one line that dpkg-source reads whole
# (debian/copyright and third_party/README.md say whose each file is.)
set -euo pipefail
cd "$(dirname "$0")/.."
me=$(basename "$0")
tree_files() {  # NUL-separated, relative to the top of the tree
  if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard
  else
    find . \( -path ./.git -o -path './build*' -o -path ./out \) -prune -o -type f ! -name '*.swp' -printf '%P\0'
  fi
}

excluded() {
  case "$1" in
    LICENSE | tests/data/* | fuzz/seeds/* | third_party/*.tar.gz | third_party/SHA256SUMS | \
      *.patch | *.json | debian/changelog | debian/copyright | debian/source/format) return 0 ;;
  esac
  return 1
}

lacking=0
checked=0
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue  # deleted but not yet committed
  excluded "$file" && continue
  checked=$((checked + 1))
  first=$(head -n 2 "$file" | tr -d '\r')
  line=$(sed -n 1p <<<"$first")
  case "$line" in '#!'*) line=$(sed -n 2p <<<"$first") ;; esac
  case "$line" in
    *"SPDX-License-Identifier: Zlib"*) ;;
    *) echo "$file"; lacking=$((lacking + 1)) ;;
  esac
done < <(tree_files | sort -z)
if [ "$lacking" -gt 0 ]; then
  echo "$me: $lacking of $checked files lack the line SPDX-License-Identifier: Zlib at the top" >&2
  exit 1
fi
echo "$me: all $checked files start with SPDX-License-Identifier: Zlib"
