# Sourced by the scripts that build: the one rule for how many build and
# test jobs run at once, ZEZAZU_JOBS, or else the number of processors but
# at most 6.  cmake --build and ctest read it from these two variables, so
# no script passes -j of its own.
jobs=${ZEZAZU_JOBS:-$(nproc)}
if [ -z "${ZEZAZU_JOBS:-}" ] && [ "$jobs" -gt 6 ]; then jobs=6; fi
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs
