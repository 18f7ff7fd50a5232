#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Instructions and system calls of one small read and one small write, in
# both builds, for the filter and its peers.
#
#   scripts/bench-count.sh [FILE...]
#
# Needs the benchmarks built (scripts/bench.sh builds them) and valgrind
# and strace.  For each file (default: the 32 x 32 palette, grey 1-bit,
# grey 8-bit, RGB and RGBA images of the synthetic corpus) and each build,
# prints the instructions of one read by the filter, libpng direct,
# libspng and stb_image, and of one write by the filter and libpng direct
# (into /dev/shm), as callgrind counts them: (the count of 11 calls - the
# count of 1) / 10, so that the program's start-up drops out; then the
# system calls of one read and one write (strace, the same difference).
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=build-bench/bench/corpus
[ $# -gt 0 ] || set -- $corpus/pal8-32x32.png $corpus/grey1-32x32.png $corpus/grey8-32x32.png \
  $corpus/rgb8-32x32.png $corpus/rgba8-32x32.png
out=$(mktemp -d /dev/shm/zezazu-count.XXXXXX)
trap 'rm -rf "$out"' EXIT
builds=build-bench
[ -x build-bench-bundled/bench/zezazu_readcount ] && builds="build-bench build-bench-bundled"

instructions() {  # program args... (the count is the last argument's place: $N)
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 |
    awk '/Collected/ { print $4 }'
}
syscalls() {
  strace -f -c -o "$out/strace" "$@" >/dev/null 2>&1
  awk '$NF == "total" { print $4 }' "$out/strace"
}
per_call() {  # measure-function, then the command with COUNT in its place
  local how=$1; shift
  local one ten
  one=$("$how" "${@//COUNT/1}")
  ten=$("$how" "${@//COUNT/11}")
  echo $(( (ten - one) / 10 ))
}

printf 'build\tfile\toperation\tcodec\tinstructions\tsystem calls\n'
for build in $builds; do
  label=debian; [ "$build" = build-bench-bundled ] && label=bundled
  prog=$build/bench/zezazu_readcount
  for file in "$@"; do
    name=$(basename "$file" .png)
    for codec in zezazu libpng spng stb; do
      printf '%s\t%s\tread\t%s\t%s\t%s\n' "$label" "$name" "$codec" \
        "$(per_call instructions "$prog" "$codec" "$file" COUNT)" \
        "$(per_call syscalls "$prog" "$codec" "$file" COUNT)"
    done
    for codec in zezazu libpng; do
      printf '%s\t%s\twrite\t%s\t%s\t%s\n' "$label" "$name" "$codec" \
        "$(per_call instructions "$prog" --write "$codec" "$file" COUNT "$out/w.png")" \
        "$(per_call syscalls "$prog" --write "$codec" "$file" COUNT "$out/w.png")"
    done
  done
done
