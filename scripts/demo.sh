#!/usr/bin/env bash
# Builds the library and the zezazu tool, then probes the bundled sample PNG and
# converts it to a BMP file (build/sample.bmp).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target zezazu
sample=tests/data/pngsuite/basn2c08.png
build/tools/zezazu info "$sample"
build/tools/zezazu info --json "$sample"
build/tools/zezazu tobmp "$sample" build/sample.bmp
echo "wrote build/sample.bmp ($(stat -c %s build/sample.bmp) bytes)"
