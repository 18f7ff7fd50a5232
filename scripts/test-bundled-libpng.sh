#!/usr/bin/env bash
# The native suite over the bundled static libpng (ZEZAZU_BUNDLED_LIBPNG=ON,
# the pinned source of cmake/libpng.pin, as the Windows DLLs carry it) in
# build-bundled/, and a check that the shared library really links it rather
# than the system's libpng.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-deps.sh
scripts/install-packages.sh patch
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
build=build-bundled
mkdir -p $build
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEZAZU_BUNDLED_LIBPNG=ON \
  >$build/configure.log 2>&1 || { cat $build/configure.log >&2; exit 1; }
grep -E '^-- libpng' $build/configure.log
cmake --build $build -j "$jobs" >/dev/null
if readelf -d $build/libzezazu32.so | grep -q 'NEEDED.*libpng'; then
  echo "test-bundled-libpng: libzezazu32.so needs the system libpng" >&2
  exit 1
fi
ctest --test-dir $build --output-on-failure -j "$jobs"
