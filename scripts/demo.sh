#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Builds the library and the zezazu tool, then probes the bundled sample PNG and
# converts it to a BMP file (build/sample.bmp).  Run it as an ordinary user
# (missing packages are installed through sudo) or as root.
set -euo pipefail
cd "$(dirname "$0")/.."
# Run as root through sudo, the build folder still belongs to the user.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ]; then
  trap 'chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" build 2>/dev/null || true' EXIT
fi
scripts/build-deps.sh
. scripts/jobs.sh
cmake --preset default >/dev/null
cmake --build --preset default --target zezazu
sample=tests/data/pngsuite/basn2c08.png
build/tools/zezazu info "$sample"
build/tools/zezazu info --json "$sample"
build/tools/zezazu tobmp "$sample" build/sample.bmp
echo "wrote build/sample.bmp ($(stat -c %s build/sample.bmp) bytes)"
