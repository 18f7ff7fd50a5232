#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The cost of one small write (32 x 32 and 256 x 256, 24 bits) through the
# shared library, to a new name and over an earlier file, on the disk (never
# a memory file system): for the library of this tree, and for that of an
# earlier commit when one is named, built from its exported sources.
#
#   scripts/bench-durability.sh [BEFORE_COMMIT]
#
#   ZEZAZU_BENCH_WRITES   writes per case (default 200)
#   ZEZAZU_BENCH_DIR      the folder written into (default build-durability/work,
#                         which must not be on tmpfs)
#
# Prints, per library and case, the median and the mean time of one write.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/build-durability
writes=${ZEZAZU_BENCH_WRITES:-200}
work=${ZEZAZU_BENCH_DIR:-$out/work}
mkdir -p "$out" "$work"
if [ "$(stat -f -c %T "$work")" = tmpfs ]; then
  echo "bench-durability: $work is on tmpfs; name a folder on a disk in ZEZAZU_BENCH_DIR" >&2
  exit 1
fi

# The program: one DIB, then timed writes; prints median and mean microseconds.
cat > "$out/writes.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "zezazu32.h"

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int Compare(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    /* FOLDER SIDE WRITES new|over */
    if (argc != 5) return 2;
    const char* folder = argv[1];
    const long side = atol(argv[2]), count = atol(argv[3]);
    const int over = strcmp(argv[4], "over") == 0;
    const long stride = (side * 3 + 3) / 4 * 4;
    HGLOBAL dib = GlobalAlloc(GHND, 40 + stride * side);
    unsigned char* block = (unsigned char*)GlobalLock(dib);
    BITMAPINFOHEADER header;
    memset(&header, 0, sizeof header);
    header.biSize = 40;
    header.biWidth = side;
    header.biHeight = side;
    header.biPlanes = 1;
    header.biBitCount = 24;
    memcpy(block, &header, sizeof header);
    for (long i = 0; i < stride * side; ++i) block[40 + i] = (unsigned char)(i * 7 + (i >> 9) * 13);
    GlobalUnlock(dib);

    double* times = malloc(sizeof(double) * count);
    char name[4096];
    for (long i = 0; i < count; ++i) {
        if (over) {
            snprintf(name, sizeof name, "%s/over-%ld.png", folder, i % 8);
        } else {
            snprintf(name, sizeof name, "%s/new-%ld.png", folder, i);
        }
        const double start = Now();
        if (PNGWriteGraphicFile(name, dib) != 1) return 1;
        times[i] = Now() - start;
    }
    double sum = 0;
    for (long i = 0; i < count; ++i) sum += times[i];
    qsort(times, count, sizeof(double), Compare);
    printf("%8.1f %8.1f\n", times[count / 2], sum / count);
    GlobalFree(dib);
    return 0;
}
EOF

# LABEL SOURCE BUILD: builds the shared library of SOURCE in BUILD and the
# program against it.
build_library() {
  local label=$1 source=$2 build=$3
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEZAZU_TESTS=OFF -DZEZAZU_TOOLS=OFF >/dev/null
  cmake --build "$build" --target zezazu32 >/dev/null
  cc -O2 -std=c99 -D_POSIX_C_SOURCE=200809L -I"$source/include" "$out/writes.c" \
    -L"$build" -lzezazu32 -Wl,-rpath,"$build" -o "$out/writes-$label"
}

labels=()
if [ $# -ge 1 ]; then
  rm -rf "$out/before-src"
  mkdir -p "$out/before-src"
  git archive "$1" | tar -x -C "$out/before-src"
  build_library before "$out/before-src" "$out/before-build"
  labels+=(before)
fi
build_library after "$root" "$out/after-build"
labels+=(after)

echo "bench-durability: $writes writes per case into $work ($(stat -f -c %T "$work"), $(findmnt -n -o SOURCE --target "$work" 2>/dev/null || echo '?'))"
printf '%-8s %-6s %-5s %10s %10s\n' library side to "median µs" "mean µs"
for label in "${labels[@]}"; do
  for side in 32 256; do
    for to in new over; do
      rm -rf "$work/case"
      mkdir -p "$work/case"
      sync
      result=$("$out/writes-$label" "$work/case" "$side" "$writes" "$to")
      printf '%-8s %-6s %-5s %10s %10s\n' "$label" "$side" "$to" $result
    done
  done
done
rm -rf "$work/case"
