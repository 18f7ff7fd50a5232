# SPDX-License-Identifier: Zlib
# Sourced by the scripts that build: the one rule for how many build and
# test jobs run at once, ZEZAZU_JOBS, or else the number of processors but
# at most 6.  cmake --build and ctest read it from these two variables, so
# no script passes -j of its own.
zezazu_build_jobs=${ZEZAZU_JOBS:-$(nproc)}
if [ -z "${ZEZAZU_JOBS:-}" ] && [ "$zezazu_build_jobs" -gt 6 ]; then zezazu_build_jobs=6; fi
export CMAKE_BUILD_PARALLEL_LEVEL=$zezazu_build_jobs CTEST_PARALLEL_LEVEL=$zezazu_build_jobs
unset zezazu_build_jobs
