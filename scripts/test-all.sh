#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Runs every test of the project: the native build's test suite, then each
# further stage that exists.  Run it as an ordinary user (packages are
# installed through sudo) or as root.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "test-all: the native suite, then the stages test-sanitizers, test-package, test-deb, test-fuzz,"
echo "test-all: test-bundled-libpng, test-windows and bench-smoke.  What they need and the system lacks is installed"
echo "test-all: first, each time said before it is done: compilers and build tools, GoogleTest, strace,"
echo "test-all: clang, the MinGW-w64 cross compilers, Wine (with dpkg's i386 architecture), Google"
echo "test-all: Benchmark and the peer PNG libraries.  test-deb installs the project's own Debian packages"
echo "test-all: for a moment and removes them again."
# Every stage runs with a temporary folder of its own, removed at the end
# whatever the outcome: the tools the stages run leave files in theirs (the
# compilers' empty cc* files, Wine's server folders, lintian's databases),
# and the machine's temporary folder is left as it was found.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zezazu-test-all.XXXXXX")
finish() {
  # Run as root through sudo, the build folders still belong to the user.
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ]; then
    chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" build build-* 2>/dev/null || true
  fi
  # Wine's servers end a few seconds after their last program; their
  # folders go with the rest.
  for prefix in build-windows*/wine*; do
    [ -d "$prefix" ] && WINEPREFIX=$PWD/$prefix wineserver -k 2>/dev/null || true
  done
  chmod -R u+rwx "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap finish EXIT
export TMPDIR=$tmp
scripts/build-deps.sh
# The replacement tests fail system calls from outside the process.
scripts/install-packages.sh strace
. scripts/jobs.sh
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default
for stage in test-sanitizers test-package test-deb test-fuzz test-bundled-libpng test-windows bench-smoke; do
  if [ -x "scripts/$stage.sh" ]; then
    echo "=== $stage"
    "scripts/$stage.sh"
  fi
done
echo "all tests passed"
