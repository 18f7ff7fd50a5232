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
for stage in test-sanitizers test-fuzz test-bundled-libpng test-windows bench-smoke; do
  if [ -x "scripts/$stage.sh" ]; then
    echo "=== $stage"
    "scripts/$stage.sh"
  fi
done
echo "all tests passed"
