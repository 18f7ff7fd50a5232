#!/usr/bin/env bash
# Runs every test of the project: the native build's test suite, then each
# further stage that exists.  Installs what it needs with apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# The bundled flavour too: libpng built from Debian's source package over
# the zlib-ng of third_party/, as the Windows DLLs have it.
echo "=== bundled libpng and zlib-ng"
scripts/install-packages.sh patch
cmake -S . -B build-bundled -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEZAZU_BUNDLED_LIBPNG=ON >/dev/null
cmake --build build-bundled -j "$jobs"
ctest --test-dir build-bundled --output-on-failure -j "$jobs"
for stage in test-sanitizers test-fuzz test-windows bench-smoke; do
  if [ -x "scripts/$stage.sh" ]; then
    echo "=== $stage"
    "scripts/$stage.sh"
  fi
done
echo "all tests passed"
