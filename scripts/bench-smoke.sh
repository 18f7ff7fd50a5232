#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Keeps the benchmarks building and running: a Release build in
# build-bench-smoke/, the tiny corpus, one short run of every benchmark.
# It measures nothing worth reading; it fails when a benchmark does not
# build, or when one reports an error (each benchmark first checks that its
# codec produced the filter's DIB, or a file that reads back as the DIB).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake ninja-build g++ pkg-config zlib1g-dev libpng-dev \
  libbenchmark-dev libspng-dev libstb-dev liblodepng-dev libfreeimage-dev python3-pil
command -v python3 >/dev/null || scripts/install-packages.sh python3
. scripts/jobs.sh
build=build-bench-smoke
cmake --preset bench-smoke >/dev/null
cmake --build --preset bench-smoke --target zezazu_bench zezazu_levels zezazu_readcount zezazu32 \
  bench_corpus_tiny
# The include rule on this build's targets, the benchmarks among them.
ctest --preset bench-smoke
$build/bench/zezazu_bench --corpus="$PWD/$build/bench/corpus-tiny" \
  --benchmark_min_time=0.001 --benchmark_repetitions=1 \
  --benchmark_out=$build/smoke.json --benchmark_out_format=json >$build/smoke.txt
python3 - $build/smoke.json <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
failed = [(b["name"], b.get("error_message", "")) for b in runs if b.get("error_occurred")]
for name, message in failed:
    print(f"benchmark failed: {name}: {message}")
print(f"benchmarks: {len(runs) - len(failed)} passed, {len(failed)} failed")
sys.exit(1 if failed or not runs else 0)
PY
/usr/bin/python3 bench/pillow_bench.py $build/libzezazu32.so "$PWD/$build/bench/corpus-tiny" \
  "$PWD/$build/pillow-written" $build/pillow.json --min-time 0.001
# The compression sweep and the list reads of the real corpus, on the tiny
# one: a line for every image and configuration, and for every image and
# codec, or the programs have failed.
awk -v root="$PWD/$build/bench/corpus-tiny" '{ print "synthetic\t" root "/" $1 }' \
  $build/bench/corpus-tiny/manifest.txt >$build/smoke.list
images=$(wc -l <$build/smoke.list)
$build/bench/zezazu_levels $build/smoke.list chosen,6/- 1 >$build/smoke-levels.tsv
$build/bench/zezazu_readcount --list $build/smoke.list 1 >$build/smoke-reads.tsv
rm -rf $build/smoke-written && mkdir $build/smoke-written
$build/bench/zezazu_readcount --writes $build/smoke.list 1 $build/smoke-written >$build/smoke-writes.tsv
python3 scripts/bench_table.py --sweep $build/smoke-levels.tsv >/dev/null
python3 scripts/bench_table.py --reads $build/smoke-reads.tsv >/dev/null
python3 scripts/bench_table.py --writes $build/smoke-writes.tsv >/dev/null
if [ "$(wc -l <$build/smoke-levels.tsv)" -ne $((2 * images)) ] ||
   [ "$(awk -F'\t' '$7 == "zezazu" && $8 != "-"' $build/smoke-reads.tsv | wc -l)" -ne "$images" ] ||
   [ "$(awk -F'\t' '$8 != "-"' $build/smoke-writes.tsv | wc -l)" -ne $((2 * images)) ] ||
   [ -n "$(ls -A $build/smoke-written)" ]; then
  echo "zezazu_levels or zezazu_readcount left images out (or written files behind)" >&2
  exit 1
fi
echo "zezazu_levels, zezazu_readcount: $images images"
