#!/bin/bash
# Builds zezazu32.dll for 32-bit Windows and proves it under a Windows loader:
#   1. installs the cross compiler, the Windows zlib and 32-bit Wine (apt-get,
#      as root, only what is missing);
#   2. builds natively the dumps of every suite file that the DLL's results
#      are compared with (build-windows/native, build-windows/reference);
#   3. cross-builds the DLL and the host test program (build-windows/, the
#      "windows" preset; libpng's source is fetched into it once);
#   4. runs the host test under Wine (a quiet prefix in build-windows/wine);
#   5. checks the DLL's export directory, imports and entry point.
# Exits non-zero on any failure.  Run from anywhere:
#   bash scripts/test-windows.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-windows
cd "$root"

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'test-windows: %s\n' "$*" >&2; exit 1; }

jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6

# ---- 1. tools ----
step "tools"
"$root/scripts/build-deps.sh"
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    "$root/scripts/install-packages.sh" --add-architecture i386
fi
"$root/scripts/install-packages.sh" g++-mingw-w64-i686-win32 libz-mingw-w64-dev wine wine32:i386 patch

# ---- 2. the native build's dumps ----
step "native reference"
cmake -S . -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build/native" -j"$jobs" zezazu_native_dump >/dev/null
rm -rf "$build/reference"
"$build/native/tests/windows/zezazu_native_dump" tests/data/pngsuite "$build/reference"

# ---- 3. the cross build ----
step "cross build"
cmake --preset windows -DZEZAZU_NATIVE_REFERENCE="$build/reference" >/dev/null
ninja -C "$build" -j"$jobs" >/dev/null
dll=$build/zezazu32.dll
[ -f "$dll" ] || fail "no $dll"
ls -l "$dll"

# ---- 4. the host test under Wine ----
step "host test under Wine"
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || fail "could not create the Wine prefix $WINEPREFIX"
fi
rm -rf "$build/host-work"
ctest --test-dir "$build" --output-on-failure
grep -hE '^[0-9]+ passed, [0-9]+ failed$' "$build/Testing/Temporary/LastTest.log" | sed 's/^/windows-host: /'
wineserver -w  # the prefix's server ends a few seconds after the last program

# ---- 5. the DLL's headers ----
step "export directory, imports, entry point"
objdump=i686-w64-mingw32-objdump
nm=i686-w64-mingw32-nm
headers=$($objdump -p "$dll")
problems=0
problem() { printf 'objdump: %s\n' "$*" >&2; problems=$((problems + 1)); }

grep -qE '^Name[[:space:]]+[0-9a-f]+ zezazu32\.dll$' <<<"$headers" ||
    problem "the export directory does not name the module zezazu32"
grep -qE '^Ordinal Base[[:space:]]+1$' <<<"$headers" || problem "ordinal base is not 1"

# Ordinal table: "[index] Name", the ordinal being index + 1.
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
          sed -nE 's/^[[:space:]]*\[[[:space:]]*([0-9]+)\] (.*)$/\1 \2/p' | sort -un)
expected_exports="0 DllEntryPoint
1 PNGGetFileExtension
2 PNGGetLibraryVersion
3 PNGGetFileInformation
4 PNGReadGraphicFile
5 PNGWriteGraphicFile"
[ "$exports" = "$expected_exports" ] ||
    problem "exports (ordinal - 1, name) are
$exports"
addresses=$(sed -nE 's/^[[:space:]]*\[[[:space:]]*([0-9]+)\] \+base\[[[:space:]]*([0-9]+)\] ([0-9a-f]+) Export RVA$/\2 \3/p' \
            <<<"$headers" | sort -un)
[ "$(wc -l <<<"$addresses")" -eq 6 ] || problem "the export address table does not hold 6 entries"

# Imports: system DLLs only (no libgcc, libstdc++, zlib, libpng, pthread DLLs).
imports=$(sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' <<<"$headers" | sort -u)
while read -r import; do
    case "${import^^}" in
        KERNEL32.DLL | MSVCRT.DLL | GDI32.DLL | USER32.DLL) ;;
        *) problem "imports from $import" ;;
    esac
done <<<"$imports"

# Entry point: the C runtime's DLL start-up, which initialises the runtime
# and then hands each notification to the export at ordinal 1.
image_base=$(sed -nE 's/^ImageBase[[:space:]]+([0-9a-f]+)$/\1/p' <<<"$headers" | head -1)
entry_rva=$(sed -nE 's/^AddressOfEntryPoint[[:space:]]+([0-9a-f]+)$/\1/p' <<<"$headers" | head -1)
entry=$(printf '%08x' $((0x$image_base + 0x$entry_rva)))
crt_start=$($nm "$dll" | sed -nE 's/^([0-9a-f]+) T _DllMainCRTStartup@12$/\1/p')
[ "$entry" = "$crt_start" ] || problem "the entry point $entry is not the C runtime's DLL start-up"
ordinal1=$(printf '%08x' $((0x$image_base + 0x$(sed -n '1s/^1 //p' <<<"$addresses"))))
startup=$($objdump -d "$dll" | sed -n '/<___DllMainCRTStartup>:/,/^$/p')
init_line=$(grep -nE "call +[0-9a-f]+ <__CRT_INIT@12>" <<<"$startup" | head -1 | cut -d: -f1)
entry_line=$(grep -nE "call +$ordinal1 <" <<<"$startup" | head -1 | cut -d: -f1)
[ -n "$init_line" ] && [ -n "$entry_line" ] && [ "$init_line" -lt "$entry_line" ] ||
    problem "the DLL start-up does not call ordinal 1 after initialising the C runtime"

# libpng's SSE2 row filters are in.
sse2=$($nm "$dll" | grep -cE ' _png_read_filter_row_(sub|avg|paeth)[34]_sse2$' || true)
[ "$sse2" -eq 6 ] || problem "libpng's SSE2 row filters are missing ($sse2 of 6)"

printf 'module zezazu32.dll, ordinals 1-6: %s\n' "$(cut -d' ' -f2 <<<"$exports" | tr '\n' ' ')"
printf 'imports: %s\n' "$(tr '\n' ' ' <<<"$imports")"
[ "$problems" -eq 0 ] || fail "$problems problems in the DLL's headers"
echo "test-windows: all passed"
