#!/usr/bin/env bash
# The test suite under the sanitizers, and the fault-injection walk (clang):
#   build-asan/    every test under AddressSanitizer, LeakSanitizer and
#                  UndefinedBehaviorSanitizer; any report fails the test
#   build-tsan/    the concurrency test and the tool's batches under
#                  ThreadSanitizer
#   build-faults/  the fault-injection walk, under AddressSanitizer too
# Each is a CMake preset (CMakePresets.json): cmake --preset asan,
# cmake --build --preset asan, ctest --preset asan, and so on.
#
#   ZEZAZU_JOBS   build and test jobs (default: the number of cores, at most 6)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-deps.sh
scripts/install-packages.sh clang libclang-rt-14-dev
jobs=${ZEZAZU_JOBS:-$(nproc)}
[ "$jobs" -gt 6 ] && jobs=6

for preset in asan tsan faults; do
  echo "--- $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
