#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The packages a native build and its tests need.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/install-packages.sh" ca-certificates g++ make cmake ninja-build pkg-config binutils \
  libpng-dev zlib1g-dev libgtest-dev pngcheck
