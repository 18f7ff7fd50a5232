#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The native suite over the bundled static libpng and zlib-ng
# (ZEZAZU_BUNDLED_LIBPNG=ON: the pinned source of cmake/libpng.pin over the
# zlib-ng of third_party/, as the Windows DLLs carry them) in build-bundled/,
# and a check that the shared library really links them rather than the
# system's libpng and zlib.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-deps.sh
scripts/install-packages.sh patch
. scripts/jobs.sh
build=build-bundled
mkdir -p $build
cmake --preset bundled >$build/configure.log 2>&1 || { cat $build/configure.log >&2; exit 1; }
grep -E '^-- (libpng|zlib):' $build/configure.log
cmake --build --preset bundled >/dev/null
if readelf -d $build/libzezazu32.so | grep -Eq 'NEEDED.*(libpng|libz\.)'; then
  echo "test-bundled-libpng: libzezazu32.so needs the system libpng or zlib" >&2
  exit 1
fi
ctest --preset bundled
