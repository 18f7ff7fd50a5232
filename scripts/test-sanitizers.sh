#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The test suite under the sanitizers, and the fault-injection walk (clang):
#   build-asan/    every test under AddressSanitizer, LeakSanitizer and
#                  UndefinedBehaviorSanitizer; any report fails the test
#   build-tsan/    the concurrency test and the tool's batches under
#                  ThreadSanitizer
#   build-faults/  the fault-injection walk, under AddressSanitizer too
#   build-user-asan-flags/, build-user-asan-flags-clang/  the user's own
#                  -fsanitize=address in CMAKE_CXX_FLAGS (gcc, clang; no
#                  option of ours): the configure falls back to a
#                  dynamically linked tool and says so, and the suite runs
# Each is a CMake preset (CMakePresets.json): cmake --preset asan,
# cmake --build --preset asan, ctest --preset asan, and so on.
#
#   ZEZAZU_JOBS   build and test jobs (scripts/jobs.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-deps.sh
scripts/install-packages.sh clang libclang-rt-14-dev strace
. scripts/jobs.sh

for preset in asan tsan faults; do
  echo "--- $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# The user's own flags, with gcc and with clang: the configure says that the
# tool falls back to a dynamic link, and everything builds and passes.
for preset in user-asan-flags user-asan-flags-clang; do
  echo "--- $preset"
  configured=$(cmake --preset "$preset")
  grep -E '^-- zezazu tool:' <<<"$configured"
  grep -qE '^-- zezazu tool: linked dynamically.*a static link fails with this build.s flags' <<<"$configured" || {
    echo "test-sanitizers: the configure did not say that the tool falls back to a dynamic link" >&2
    exit 1
  }
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
