#!/usr/bin/env bash
# Runs the benchmarks and prints the side-by-side table.
#
#   scripts/bench.sh [--rounds N] [--min-time SECONDS] [--filter REGEX]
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
set -euo pipefail

rounds=5
min_time=0.5
filter=
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --min-time) min_time=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    *) echo "usage: $0 [--rounds N] [--min-time SECONDS] [--filter REGEX]" >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.."
root=$(pwd)

# ---- packages ----
scripts/install-packages.sh cmake ninja-build g++ pkg-config zlib1g-dev libpng-dev \
  libbenchmark-dev libspng-dev libstb-dev liblodepng-dev libfreeimage-dev python3-pil patch
command -v python3 >/dev/null || scripts/install-packages.sh python3

# ---- builds ----
. scripts/jobs.sh
configure() {  # preset, whose folder is build-PRESET
  mkdir -p "build-$1"
  cmake --preset "$1" >"build-$1/configure.log" 2>&1 ||
    { cat "build-$1/configure.log" >&2; return 1; }
}
configure bench
cmake --build --preset bench --target zezazu_bench zezazu32 bench_corpus

builds="build-bench"
if [ -f cmake/BundledLibpng.cmake ]; then
  if configure bench-bundled && cmake --build --preset bench-bundled --target zezazu_bench; then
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
for round in $(seq 1 "$rounds"); do
  for build in $builds; do
    label=debian
    [ "$build" = build-bench-bundled ] && label=bundled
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
