#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Bounded runs of the libFuzzer harnesses in fuzz/ (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer, libpng and zlib-ng built from source with the
# same instrumentation: the bundled flavour), every fuzzer at once (the PNG
# reader, the writer, the tool's BMP reader), from the seed corpus.
#
#   ZEZAZU_FUZZ_SECONDS   how long each fuzzer runs (default 60)
#   ZEZAZU_JOBS           build jobs (scripts/jobs.sh)
#
# A finding (crash, sanitizer report, leak, failed check, time-out) stops
# its fuzzer, leaves the input in build-fuzz/findings/NAME/ and makes the
# script exit non-zero; reproduce it with build-fuzz/fuzz/NAME_fuzzer FILE
# (or the plain build's fuzz/NAME_replay FILE).  The inputs that the runs
# found worth keeping collect in build-fuzz/corpus/NAME/ and seed later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-deps.sh
scripts/install-packages.sh clang libclang-rt-14-dev patch
. scripts/jobs.sh
seconds=${ZEZAZU_FUZZ_SECONDS:-60}

# libpng is built from Debian's source package, so that libFuzzer sees its
# branches too; where that source cannot be fetched the system libpng
# (without coverage) stands in.
configure_log=$(mktemp)
if ! cmake --preset fuzz >"$configure_log" 2>&1; then
  tail -5 "$configure_log"
  echo "fuzz: libpng's source could not be fetched; fuzzing over the system libpng"
  rm -rf build-fuzz
  cmake --preset fuzz -DZEZAZU_BUNDLED_LIBPNG=OFF >/dev/null
fi
rm -f "$configure_log"
cmake --build --preset fuzz

# The reader allocates the DIB a file declares (up to 4 GiB, zero pages
# that are only touched as rows arrive): single allocations up to that size
# are the design, not a finding.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
limits=(-malloc_limit_mb=4400 -rss_limit_mb=4096 -timeout=20)

declare -A seeds=(
  [pngread]="fuzz/seeds/pngread tests/data/pngsuite"
  [pngwrite]="fuzz/seeds/pngwrite"
  [bmpread]="fuzz/seeds/bmpread tests/data/bmp"
)
declare -A extra=(
  [pngread]="-dict=fuzz/png.dict"
  [pngwrite]=""
  [bmpread]=""
)
pids=()
fuzzers=(pngread pngwrite bmpread)
for name in "${fuzzers[@]}"; do
  mkdir -p "build-fuzz/corpus/$name" "build-fuzz/findings/$name"
  # shellcheck disable=SC2086
  build-fuzz/fuzz/${name}_fuzzer -max_total_time="$seconds" "${limits[@]}" ${extra[$name]} \
    -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$name/" \
    "build-fuzz/corpus/$name" ${seeds[$name]} >"build-fuzz/$name.log" 2>&1 &
  pids+=($!)
done

status=0
i=0
for name in "${fuzzers[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$name.log")
    echo "fuzz $name: ${runs:-?} executions in ${seconds} s, no finding"
  else
    status=1
    echo "fuzz $name: FINDING (log: build-fuzz/$name.log)"
    grep -E -A25 '^(==[0-9]+==ERROR|finding:|.*runtime error:|==[0-9]+== ERROR: libFuzzer)' \
      "build-fuzz/$name.log" | head -60 || tail -40 "build-fuzz/$name.log"
    ls -l "build-fuzz/findings/$name/"
  fi
  i=$((i + 1))
done
exit $status
