#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The batch-conversion benchmark: PNG files converted to BMP by the tool and
# by its peers, on the same files and cores, in alternating rounds.
#
# Two corpora, both on the disk under the build folder (never on tmpfs):
#   synthetic  N generated small PNG files of mixed formats, 16 to 256
#              pixels a side (bench/batchcorpus.cpp), in one folder
#   real       the PNG files of a few Debian packages (icons, game sprites,
#              screenshots), fetched with `apt-get download` into a cache
#              outside the tree and extracted; the packages and their
#              versions are printed with the figures
# Each way runs twice per round: into an empty folder ("new") and again
# over the files it wrote ("over"):
#   per-file     one `zezazu tobmp IN OUT` process per file, from a shell loop
#   batch -j 1   one `zezazu tobmp -j 1 -o OUT` process
#   batch -j N   one `zezazu tobmp -j N -o OUT` process
#   mogrify      `mogrify -format bmp -path OUT` (ImageMagick), N processes
#                at a time over an equal share of the files each
#   pillow       a Pillow loop (`Image.open(f).save(out)`), N processes
#                likewise
#   pillow-sync  the same, then `sync -f` of its output folder (durable
#                afterwards, as the tool's replacements are)
# The real corpus is given to the tool as a folder (its tree mirrored);
# peers get its files (and write them into one folder, where names that
# recur overwrite each other).  The outputs of each run are counted.  Prints the medians, and the ratios the targets name, per corpus.  A page
# cache flush (`sync`) runs, untimed, before each run.
#
#   scripts/bench-batch.sh [--files N] [--rounds N] [--jobs N] [--no-real] [--no-per-file]
#   scripts/bench-batch.sh --group-sweep "1 8 64 512" [--files N] [--rounds N] [--jobs N]
#
#   --group-sweep   instead: the size of the batch's commit groups, in files;
#                   a tool built for each size converts the synthetic corpus
#                   over earlier outputs with -j 1 and -j N
#
#   --jobs N        N for the batch and the peers (default: the processors)
#   ZEZAZU_BENCH_CACHE   where the Debian packages are kept
#                        (default: ~/.cache/zezazu-bench)
set -euo pipefail
files=10000
rounds=3
jobs=$(nproc)
real=1
per_file=1
sweep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-real) real=0; shift ;;
    --no-per-file) per_file=0; shift ;;
    --group-sweep) sweep=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--rounds N] [--jobs N] [--no-real] [--no-per-file] [--group-sweep SIZES]" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake ninja-build g++ pkg-config zlib1g-dev libpng-dev \
  libbenchmark-dev libspng-dev libstb-dev liblodepng-dev imagemagick python3-pil
build=build-bench-batch
. scripts/jobs.sh
cmake --preset bench-batch >$build.configure.log 2>&1 || { cat $build.configure.log >&2; exit 1; }
rm -f $build.configure.log
cmake --build --preset bench-batch --target zezazu zezazu_batch_corpus >/dev/null
tool=$PWD/$build/tools/zezazu
work=$PWD/$build/batch
mkdir -p "$work"
if [ "$(stat -f -c %T "$work")" = tmpfs ]; then
  echo "bench-batch: $work is on tmpfs; the benchmark measures a disk" >&2
  exit 1
fi

# ---- corpora ----
synthetic=$work/in-$files
if [ ! -f "$synthetic/done" ]; then
  rm -rf "$synthetic" && mkdir -p "$synthetic"
  $build/bench/zezazu_batch_corpus "$synthetic" "$files"
fi

if [ -n "$sweep" ]; then
  for size in $sweep; do
    cmake -S . -B $build/group-$size -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEZAZU_TESTS=OFF \
      "-DCMAKE_CXX_FLAGS=-DZEZAZU_TOOL_GROUP_FILES=$size" >/dev/null
    cmake --build $build/group-$size --target zezazu >/dev/null
  done
  declare -A sweeps
  out=$work/out-sweep
  rm -rf "$out" && mkdir -p "$out"
  "$tool" tobmp -q -o "$out" "$synthetic"
  for round in $(seq 1 "$rounds"); do
    for size in $sweep; do
      for j in 1 "$jobs"; do
        sync
        t0=$(date +%s%N)
        $build/group-$size/tools/zezazu tobmp -q -j "$j" -o "$out" "$synthetic"
        t1=$(date +%s%N)
        sweeps[$size/$j]="${sweeps[$size/$j]:-} $(( (t1 - t0) / 1000000 ))"
        echo "round $round: group of $size, -j $j: $(( (t1 - t0) / 1000000 )) ms" >&2
      done
    done
  done
  median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  echo "| group, files | -j 1 over earlier, ms | -j $jobs over earlier, ms |"
  echo "|---|---|---|"
  for size in $sweep; do
    echo "| $size | $(median "${sweeps[$size/1]}") | $(median "${sweeps[$size/$jobs]}") |"
  done
  exit 0
fi

# Icons, game sprites and screenshots.
packages="tango-icon-theme oxygen-icon-theme pingus-data frozen-bubble-data gimp-help-en"
cache=${ZEZAZU_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zezazu-bench}
realdir=$work/real
if [ "$real" = 1 ] && [ ! -f "$realdir.done" ]; then
  mkdir -p "$cache"
  rm -rf "$realdir" "$realdir.packages" && mkdir -p "$realdir"
  for package in $packages; do
    deb=$(ls "$cache"/"${package}"_*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$deb" ]; then
      (cd "$cache" && apt-get download "$package" >/dev/null)
      deb=$(ls "$cache"/"${package}"_*.deb | head -n 1)
    fi
    mkdir -p "$realdir/$package"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$realdir/$package" --wildcards '*.png' '*.PNG' 2>/dev/null || true
    echo "$package $(dpkg-deb -f "$deb" Version)" >>"$realdir.packages"
  done
  # The same files for every way: no links (the tool would convert a link
  # to a file as a file of its own), no empty folders.
  find "$realdir" -type l -delete
  find "$realdir" -type d -empty -delete
  touch "$realdir.done"
fi

cores=$(nproc)
now() { date +%s%N; }
declare -A times

# Runs one way over one corpus into `out`: name, corpus folder, list of its
# files (one per line), out.
run_way() {
  local way=$1 corpus=$2 list=$3 out=$4 i f
  case $way in
    per-file)
      i=0
      while IFS= read -r f; do
        "$tool" tobmp "$f" "$out/$i.bmp" || true
        i=$((i + 1))
      done <"$list" ;;
    batch-j1) "$tool" tobmp -q -j 1 -o "$out" "$corpus" || true ;;
    batch-jN) "$tool" tobmp -q -j "$jobs" -o "$out" "$corpus" || true ;;
    mogrify)
      # An equal share of the files for each of N processes.
      local share=$(( ($(wc -l <"$list") + jobs - 1) / jobs ))
      tr '\n' '\0' <"$list" | xargs -0 -P "$jobs" -n "$share" mogrify -format bmp -path "$out" 2>/dev/null || true ;;
    pillow|pillow-sync)
      local part
      rm -f "$work/share."*
      split -n "r/$jobs" "$list" "$work/share."
      for part in "$work/share."*; do
        /usr/bin/python3 -c '
import sys, os
from PIL import Image
out = sys.argv[2]
for i, f in enumerate(open(sys.argv[1]).read().splitlines()):
    try:
        im = Image.open(f)
        name = os.path.join(out, "%s-%d.bmp" % (os.path.basename(sys.argv[1]), i))
        try:
            im.save(name)
        except (OSError, ValueError):
            im.convert("RGBA").save(name)
    except Exception:
        pass
' "$part" "$out" &
      done
      wait
      # The same loop made durable afterwards, as a careful script would.
      if [ "$way" = pillow-sync ]; then sync -f "$out"; fi ;;
  esac
}

# Outputs written (peers write one folder; the batch mirrors the tree).
count_outputs() { find "$1" -name '*.bmp' -type f | wc -l; }

bench_corpus() {  # label, corpus folder
  local label=$1 corpus=$2 list=$work/$1.list count way pass out t0 t1 ways round
  find "$corpus" -type f \( -name '*.png' -o -name '*.PNG' \) | sort >"$list"
  count=$(wc -l <"$list")
  ways="batch-j1 batch-jN mogrify pillow pillow-sync"
  [ "$per_file" = 1 ] && ways="per-file $ways"
  for round in $(seq 1 "$rounds"); do
    for way in $ways; do
      out=$work/out-$label-$way
      rm -rf "$out" && mkdir -p "$out"
      for pass in new over; do
        sync
        t0=$(now)
        run_way "$way" "$corpus" "$list" "$out"
        t1=$(now)
        times[$label/$way/$pass]="${times[$label/$way/$pass]:-} $(( (t1 - t0) / 1000000 ))"
        echo "round $round: $label $way $pass $(( (t1 - t0) / 1000000 )) ms ($(count_outputs "$out") outputs)" >&2
      done
    done
  done
  results+=("$label $count")
}

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

report() {  # label, files
  local label=$1 count=$2 way pass ms
  echo
  echo "### $label: $count files, -j $jobs, medians of $rounds rounds"
  echo
  echo "| way | new outputs, ms | files/s | over earlier outputs, ms | files/s |"
  echo "|---|---|---|---|---|"
  for way in per-file batch-j1 batch-jN mogrify pillow pillow-sync; do
    [ -n "${times[$label/$way/new]:-}" ] || continue
    local n o
    n=$(median "${times[$label/$way/new]}"); o=$(median "${times[$label/$way/over]}")
    echo "| $way | $n | $(( count * 1000 / (n > 0 ? n : 1) )) | $o | $(( count * 1000 / (o > 0 ? o : 1) )) |"
  done
  awk -v j1n="$(median "${times[$label/batch-j1/new]}")" -v j1o="$(median "${times[$label/batch-j1/over]}")" \
      -v jnn="$(median "${times[$label/batch-jN/new]}")" -v jno="$(median "${times[$label/batch-jN/over]}")" \
      -v pfn="$(median "${times[$label/per-file/new]:-0}")" -v pfo="$(median "${times[$label/per-file/over]:-0}")" \
      -v mn="$(median "${times[$label/mogrify/new]}")" -v mo="$(median "${times[$label/mogrify/over]}")" \
      -v pn="$(median "${times[$label/pillow/new]}")" -v po="$(median "${times[$label/pillow/over]}")" \
      -v pso="$(median "${times[$label/pillow-sync/over]}")" \
      -v jobs="$jobs" 'BEGIN {
    if (pfn > 0) printf "\nbatch -j 1 against one process per file: %.1fx new outputs (target 8x), %.1fx over earlier (target 4x)\n", pfn / j1n, pfo / j1o
    fn = mn < pn ? mn : pn; fo = mo < po ? mo : po
    printf "batch -j %d against the fastest peer on %d processes: %.2fx new outputs, %.2fx over earlier (target 1.5x)\n", jobs, jobs, fn / jnn, fo / jno
    printf "  (mogrify %.2fx / %.2fx, pillow %.2fx / %.2fx)\n", mn / jnn, mo / jno, pn / jnn, po / jno
    printf "batch -j %d over earlier outputs against the fastest peer that waits for nothing: %.2fx (target 1x); against pillow then sync -f of its folder: %.2fx (target 1.5x)\n", jobs, fo / jno, pso / jno
    printf "-j %d against -j 1, new outputs: %.2fx = %.2f x cores (target 0.7); over earlier: %.2fx\n", jobs, j1n / jnn, j1n / jnn / jobs, j1o / jno
  }'
}

results=()
# (Not in a subshell: the times are kept in this one.)
bench_corpus synthetic "$synthetic"
if [ "$real" = 1 ]; then
  bench_corpus real "$realdir"
fi
echo
echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $cores processors; $(df -h --output=source,fstype "$work" | tail -n 1)"
echo "peers: $(mogrify -version | head -n 1); Pillow $(/usr/bin/python3 -c 'import PIL; print(PIL.__version__)')"
for result in "${results[@]}"; do
  report $result
done
if [ "$real" = 1 ]; then
  echo
  echo "real corpus: $(tr '\n' ';' <"$realdir.packages" | sed 's/;$//; s/;/, /g')"
fi
