#!/usr/bin/env bash
# The batch-conversion benchmark: 10,000 small PNG files of mixed formats
# (16 to 256 pixels a side) converted to BMP three ways, in alternating
# rounds on the same files:
#   per-file   one zezazu process per file, from a shell loop
#   per-file, dynamic   the same with the tool linked dynamically (the C++
#              runtime, libpng and zlib as shared libraries), for reference
#   batch -j1  one process, one thread
#   batch -jN  one process, a thread per processor
# and the tool's start-up against a C program that does nothing, both
# started the same way.  Prints the medians and their ratios.
#
#   scripts/bench-batch.sh [--files N] [--rounds N]
set -euo pipefail
files=10000
rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--rounds N]" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake ninja-build g++ pkg-config zlib1g-dev libpng-dev \
  libbenchmark-dev libspng-dev libstb-dev liblodepng-dev
build=build-bench-batch
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEZAZU_BENCH=ON -DZEZAZU_TESTS=OFF \
  >$build.configure.log 2>&1 || { cat $build.configure.log >&2; exit 1; }
rm -f $build.configure.log
ninja -C $build -j4 zezazu zezazu_batch_corpus >/dev/null
cmake -S . -B $build/dynamic -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEZAZU_TESTS=OFF \
  -DZEZAZU_TOOL_STATIC_LINK=OFF >/dev/null
ninja -C $build/dynamic -j4 zezazu >/dev/null
tool=$PWD/$build/tools/zezazu
dynamic_tool=$PWD/$build/dynamic/tools/zezazu
corpus=$build/batch/in-$files
if [ ! -f "$corpus/done" ]; then
  rm -rf "$corpus" && mkdir -p "$corpus"
  $build/bench/zezazu_batch_corpus "$corpus" "$files"
fi
cores=$(nproc)
printf 'int main(void) { return 0; }\n' >$build/batch/nothing.c
cc -O2 $build/batch/nothing.c -o $build/batch/nothing

now() { date +%s%N; }
per_file() {  # tool, output folder
  local tool=$1 out=$2 f
  for f in "$corpus"/*.png; do
    f=${f##*/}
    "$tool" tobmp "$corpus/$f" "$out/${f%.png}.bmp"
  done
}
starts() {  # 2000 starts of the given command
  local i
  for ((i = 0; i < 2000; i++)); do "$@" >/dev/null; done
}
declare -A times
for round in $(seq 1 "$rounds"); do
  for way in per-file per-file-dynamic batch-j1 batch-jN start-tool start-dynamic start-nothing; do
    out=$build/batch/out-$way
    rm -rf "$out" && mkdir -p "$out"
    t0=$(now)
    case $way in
      per-file) per_file "$tool" "$out" ;;
      per-file-dynamic) per_file "$dynamic_tool" "$out" ;;
      batch-j1) "$tool" tobmp -q -j 1 -o "$out" "$corpus"/*.png ;;
      batch-jN) "$tool" tobmp -q -o "$out" "$corpus"/*.png ;;
      start-tool) starts "$tool" --version ;;
      start-dynamic) starts "$dynamic_tool" --version ;;
      start-nothing) starts $build/batch/nothing ;;
    esac
    t1=$(now)
    times[$way]="${times[$way]:-} $(( (t1 - t0) / 1000000 ))"
    echo "round $round: $way $(( (t1 - t0) / 1000000 )) ms" >&2
  done
  [ "$(ls $build/batch/out-batch-jN | wc -l)" -eq "$files" ] || { echo "bench-batch: not every file was converted" >&2; exit 1; }
done
median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
pf=$(median "${times[per-file]}"); pd=$(median "${times[per-file-dynamic]}"); j1=$(median "${times[batch-j1]}"); jn=$(median "${times[batch-jN]}")
st=$(median "${times[start-tool]}"); sd=$(median "${times[start-dynamic]}"); sn=$(median "${times[start-nothing]}")
relocs() { LD_DEBUG=statistics "$1" --version 2>&1 >/dev/null | sed -n 's/.*final number of relocations: *//p'; }
echo
echo "| $files files, medians of $rounds rounds | ms | files/s |"
echo "|---|---|---|"
echo "| one process per file | $pf | $(( files * 1000 / pf )) |"
echo "| one process per file, dynamically linked tool | $pd | $(( files * 1000 / pd )) |"
echo "| one batch, -j 1 | $j1 | $(( files * 1000 / j1 )) |"
echo "| one batch, -j $cores (default) | $jn | $(( files * 1000 / jn )) |"
awk -v pf="$pf" -v pd="$pd" -v j1="$j1" -v jn="$jn" -v cores="$cores" -v st="$st" -v sd="$sd" -v sn="$sn" -v files="$files" 'BEGIN {
  printf "\n-j 1 against one process per file: %.1fx faster (%.1fx against the dynamically linked tool)\n", pf / j1, pd / j1
  printf "per-file cost beyond the conversion itself: %.2f ms (dynamically linked: %.2f ms)\n", (pf - j1) / files, (pd - j1) / files
  printf "-j %d against -j 1: %.1fx (%.2f x cores)\n", cores, j1 / jn, j1 / jn / cores
  printf "start-up, 2000 starts: zezazu --version %d ms, a C program that does nothing %d ms: %.2fx\n", st, sn, st / sn
  printf "  (dynamically linked tool: %d ms, %.2fx)\n", sd, sd / sn
}'
static_relocs=$(relocs "$tool")
echo "relocations by the dynamic loader at start (LD_DEBUG=statistics): tool ${static_relocs:-none (no dynamic loader)}," \
  "dynamically linked tool $(relocs "$dynamic_tool"), C program $(relocs $build/batch/nothing)"
