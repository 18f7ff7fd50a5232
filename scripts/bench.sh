#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Runs the benchmarks and prints the side-by-side table.
#
#   scripts/bench.sh [--rounds N] [--min-time SECONDS] [--filter REGEX]
#                    [--corpus synthetic|real|both] [--sweep]
#
# Installs what it needs with apt-get (as root, or through sudo), builds the
# benchmarks with Release flags in build-bench/ against Debian's libpng and
# zlib and, when the bundled libpng can be built, in build-bench-bundled/
# against it and zlib-ng; writes the corpus into build-bench/bench/corpus/
# (once); then runs both builds and the Pillow benchmark in alternating
# rounds, so that a slow spell of a shared machine falls on all alike, and
# prints the medians of the rounds as Markdown.
# The table is also left in build-bench/bench-table.md, the raw results in
# build-bench/results/.
#
# The real corpus (bench/realcorpus.py) is fetched once into
# ${XDG_CACHE_HOME:-$HOME/.cache}/zezazu-bench/real/: the PNGs of a few Debian
# packages and photographs turned into PNGs by Pillow, with the packages and
# versions in packages.txt.  Every image of it, and of the synthetic corpus
# beside it, is read by both builds' filter, libspng and stb_image
# (zezazu_readcount --list) and written by libpng at zlib's level 6 in
# Debian's build and with the writer's own parameters in the bundled one
# (zezazu_levels), and the images of at most 64 x 64 pixels written by the
# filter and by libpng directly, each under a new name in /dev/shm
# (ZEZAZU_BENCH_TMPFS; zezazu_readcount --writes), in alternating rounds;
# the tables are per group and, in
# build-bench/real-reads.md and real-writes.md, per file.  --sweep writes
# every image under every configuration of the compression sweep as well
# (an hour or more).  --corpus picks the corpora (default: both).  Last, the
# chart of the filter against each peer by size class (bench/chart.py) is
# drawn into build-bench/performance.png.
set -euo pipefail

rounds=5
min_time=0.5
filter=
corpora=both
sweep=
usage="usage: $0 [--rounds N] [--min-time SECONDS] [--filter REGEX] [--corpus synthetic|real|both] [--sweep]"
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --min-time) min_time=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    --corpus) corpora=$2; shift 2 ;;
    --sweep) sweep=1; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
case "$corpora" in synthetic|real|both) ;; *) echo "$usage" >&2; exit 2 ;; esac

cd "$(dirname "$0")/.."
root=$(pwd)

# ---- packages ----
scripts/install-packages.sh cmake ninja-build g++ pkg-config zlib1g-dev libpng-dev \
  libbenchmark-dev libspng-dev libstb-dev liblodepng-dev libfreeimage-dev python3-pil \
  python3-matplotlib patch \
  dpkg apt
command -v python3 >/dev/null || scripts/install-packages.sh python3

# ---- builds ----
. scripts/jobs.sh
configure() {  # preset, whose folder is build-PRESET
  mkdir -p "build-$1"
  cmake --preset "$1" >"build-$1/configure.log" 2>&1 ||
    { cat "build-$1/configure.log" >&2; return 1; }
}
programs="zezazu_bench zezazu_levels zezazu_readcount"
configure bench
cmake --build --preset bench --target $programs zezazu32 bench_corpus

builds="build-bench"
if [ -f cmake/BundledLibpng.cmake ]; then
  if configure bench-bundled && cmake --build --preset bench-bundled --target $programs; then
    builds="build-bench build-bench-bundled"
  else
    echo "warning: the bundled libpng did not build; measuring Debian's only" >&2
  fi
fi

# ---- runs ----
results=build-bench/results
rm -rf "$results"
mkdir -p "$results"
corpus=$root/build-bench/bench/corpus
label_of() { if [ "$1" = build-bench-bundled ]; then echo bundled; else echo debian; fi; }
if [ "$corpora" != real ]; then
  for round in $(seq 1 "$rounds"); do
    for build in $builds; do
      label=$(label_of "$build")
      echo "round $round/$rounds: $label libpng" >&2
      "$build/bench/zezazu_bench" --corpus="$corpus" --out="$root/$build/bench/written" \
        --benchmark_min_time="$min_time" ${filter:+--benchmark_filter="$filter"} \
        --benchmark_out="$results/$label-$round.json" --benchmark_out_format=json \
        >"$results/$label-$round.txt"
    done
    echo "round $round/$rounds: Pillow" >&2
    /usr/bin/python3 bench/pillow_bench.py build-bench/libzezazu32.so "$corpus" \
      "$root/build-bench/bench/written" "$results/pillow-$round.json" --min-time "$min_time" \
      ${filter:+--filter "$filter"} >"$results/pillow-$round.txt"
  done

  args=("$results"/debian-*.json)
  if [ -e "$results/bundled-1.json" ]; then
    args+=(--bundled "$results"/bundled-*.json)
  fi
  args+=(--pillow "$results"/pillow-*.json)
  python3 scripts/bench_table.py "${args[@]}" | tee build-bench/bench-table.md
fi
[ "$corpora" = synthetic ] && exit 0

# ---- the real corpus ----
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zezazu-bench
real=$cache/real
echo "the real corpus: $real" >&2
/usr/bin/python3 bench/realcorpus.py "$real"
# Read: every image of both corpora; written: the real ones and the
# synthetic images the write benchmarks use.
list=build-bench/real.list
writes=build-bench/real-writes.list
awk -F'\t' -v root="$real" '{ print $1 "\t" root "/" $7 }' "$real/manifest.tsv" >"$list"
cp "$list" "$writes"
awk -v root="$corpus" '{ print "synthetic\t" root "/" $1 }' "$corpus/manifest.txt" >>"$list"
awk -v root="$corpus" '$2 ~ /write/ { print "synthetic\t" root "/" $1 }' "$corpus/manifest.txt" >>"$writes"
# The small images (at most 64 x 64) are written by the filter and by libpng
# directly as well, each write under a new name on tmpfs (removed again).
small=build-bench/real-small.list
awk -F'\t' -v root="$real" '$3 * $4 <= 4096 && $1 !~ /^photo/ { print $1 "\t" root "/" $7 }' \
  "$real/manifest.tsv" >"$small"
shm=$(mktemp -d "${ZEZAZU_BENCH_TMPFS:-/dev/shm}/zezazu-bench.XXXXXX")
trap 'rm -rf "$shm"' EXIT
# The compression sweep: zlib-ng's levels, strategies and memory levels.
configs=chosen,6/-,7/-,8/-,9/-
[ -n "$sweep" ] && configs=chosen,1,2,3,4,5,6,7,8,9,4/d,5/d,6/d,7/d,8/d,9/d,4/f,5/f,6/f,7/f,8/f,9/f,4/r,6/-/9,7/-/9
for round in $(seq 1 "$rounds"); do
  for build in $builds; do
    label=$(label_of "$build")
    echo "round $round/$rounds: the real corpus, $label libpng" >&2
    "$build/bench/zezazu_readcount" --list "$list" 3 >"$results/real-reads-$label-$round.tsv"
    if [ "$label" = bundled ]; then c=$configs; else c=6/-; fi
    "$build/bench/zezazu_levels" "$writes" "$c" 1 >"$results/real-writes-$label-$round.tsv"
    echo "round $round/$rounds: the small images written, $label libpng" >&2
    "$build/bench/zezazu_readcount" --writes "$small" 3 "$shm" >"$results/small-writes-$label-$round.tsv"
  done
done
{
  echo "### The real corpus"
  echo
  sed 's/^/    /' "$real/packages.txt"
  echo
  echo "#### Reads"
  echo
  python3 scripts/bench_table.py --reads "$results"/real-reads-*.tsv --per-file build-bench/real-reads.md
  echo
  echo "#### Writes: libpng with the writer's settings, zlib's level 6 against zlib-ng"
  echo
  python3 scripts/bench_table.py --sweep "$results"/real-writes-*.tsv --per-file build-bench/real-writes.md
  echo
  echo "#### Writes of the images of at most 64 x 64 pixels"
  echo
  python3 scripts/bench_table.py --writes "$results"/small-writes-*.tsv
} | tee build-bench/real-table.md
# The chart of docs/performance.md, drawn into the build folder.
/usr/bin/python3 bench/chart.py build-bench/performance.png --reads "$results"/real-reads-*.tsv \
  --levels "$results"/real-writes-*.tsv --writes "$results"/small-writes-*.tsv ||
  echo "warning: no chart (python3-matplotlib missing?)" >&2
