#!/bin/bash
# SPDX-License-Identifier: Zlib
# Builds zezazu32.dll for 32-bit and for 64-bit Windows and proves each under
# a Windows loader:
#   1. installs the cross compilers, the Windows zlib and Wine, 32-bit and
#      64-bit (apt-get, as root, only what is missing);
#   2. builds natively the dumps of every suite file that the DLLs' results
#      are compared with (the "bundled" preset's build-bundled/, the dumps
#      in build-windows/reference);
#   then for each DLL, 32-bit (build-windows/, the "windows" preset) and
#   64-bit (build-windows64/, the "windows64" preset):
#   3. cross-builds the DLL and the host test program (libpng's pinned source
#      is fetched once, into build-sources/);
#   4. runs the host test under Wine (wine for the 32-bit program, wine64 for
#      the 64-bit one) in a quiet 64-bit prefix in the build folder's wine/,
#      and the 32-bit program in a 32-bit prefix (wine32/) too;
#   5. checks the DLL's export directory, imports and entry point;
#   6. installs it (cmake --install) and checks what the install holds: the
#      release DLL, stripped beside its debug file (the host test is run
#      against it), the import library, .def, header, CMake package and
#      .pc file, and the three licences (ours, libpng's, zlib-ng's), which
#      the release/ folder holds too;
#   7. builds the examples of docs/windows.md against the installed files,
#      with -Wall -Wextra -Werror, and runs them with plain `wine`; the
#      second once more over an import library made as MSVC's lib makes it
#      (llvm-lib /def:), through the installed CMake package found with the
#      project's toolchain file and CMAKE_PREFIX_PATH (docs/windows.md's
#      CMakeLists.txt), and through the installed .pc file;
#   8. builds the 64-bit DLL once more as docs/windows.md shows it, with
#      CMake's default generator (build-windows64-make/), and checks that
#      its install holds the same files.
# Exits non-zero on any failure.  Run from anywhere:
#   bash scripts/test-windows.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-windows
cd "$root"

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'test-windows: %s\n' "$*" >&2; exit 1; }

. "$root/scripts/jobs.sh"

# ---- 1. tools ----
step "tools"
"$root/scripts/build-deps.sh"
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    "$root/scripts/install-packages.sh" --add-architecture i386
fi
# llvm-19 for llvm-lib, LLVM's counterpart of Microsoft's lib, with which
# the import library of an MSVC host is made from the installed .def.
"$root/scripts/install-packages.sh" g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 \
    libz-mingw-w64-dev wine wine32:i386 wine64 patch llvm-19

# ---- 2. the native build's dumps ----
step "native reference"
# The bundled flavour, libpng and zlib-ng as in the DLL, so that the PNGs
# written compare byte for byte.
cmake --preset bundled >/dev/null
cmake --build --preset bundled --target zezazu_native_dump >/dev/null
rm -rf "$build/reference"
"$root/build-bundled/tests/windows/zezazu_native_dump" tests/data/pngsuite "$build/reference"

# ---- 3.-5. each DLL ----
# ARCH is i686 or x86_64.
test_dll() {
    local arch=$1 preset dir triple wine symbol_prefix
    case "$arch" in
        i686) preset=windows dir=$root/build-windows triple=i686-w64-mingw32
              wine=wine symbol_prefix=_ ;;
        x86_64) preset=windows64 dir=$root/build-windows64 triple=x86_64-w64-mingw32
                wine=/usr/lib/wine/wine64 symbol_prefix= ;;
    esac

    step "$arch: cross build"
    cmake --preset "$preset" -DZEZAZU_NATIVE_REFERENCE="$build/reference" >/dev/null
    cmake --build --preset "$preset" >/dev/null
    local dll=$dir/zezazu32.dll
    [ -f "$dll" ] || fail "no $dll"
    ls -l "$dll"

    step "$arch: host test under Wine"
    # The prefixes of the ctest tests, FOLDER:ARCH: wine/, a 64-bit one, in
    # which the 32-bit program runs in Wine's WoW64 as on 64-bit Windows,
    # and for the 32-bit program wine32/ too, as on 32-bit Windows.
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    local prefixes="wine:win64" prefix
    [ "$arch" = i686 ] && prefixes="wine:win64 wine32:win32"
    for prefix in $prefixes; do
        export WINEPREFIX=$dir/${prefix%%:*}
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            WINEARCH=${prefix#*:} "$wine" wineboot -i >/dev/null 2>&1 || true
            wineserver -w
            [ -f "$WINEPREFIX/system.reg" ] || fail "could not create the Wine prefix $WINEPREFIX"
        fi
    done
    rm -rf "$dir"/host-work*
    ctest --preset "$preset"
    grep -hE '^[0-9]+ passed, [0-9]+ failed$' "$dir/Testing/Temporary/LastTest.log" |
        sed "s/^/windows-host-$arch: /"
    for prefix in $prefixes; do
        # Each prefix's server ends a few seconds after its last program.
        WINEPREFIX=$dir/${prefix%%:*} wineserver -w
    done

    step "$arch: export directory, imports, entry point"
    local objdump=$triple-objdump nm=$triple-nm
    local headers
    headers=$($objdump -p "$dll")
    problems=0
    problem() { printf 'objdump: %s\n' "$*" >&2; problems=$((problems + 1)); }

    case "$arch" in
        i686) grep -qE '^Magic[[:space:]]+010b' <<<"$headers" || problem "not a PE32 image" ;;
        x86_64) grep -qE '^Magic[[:space:]]+020b' <<<"$headers" || problem "not a PE32+ image" ;;
    esac
    grep -qE '^Name[[:space:]]+[0-9a-f]+ zezazu32\.dll$' <<<"$headers" ||
        problem "the export directory does not name the module zezazu32"
    grep -qE '^Ordinal Base[[:space:]]+1$' <<<"$headers" || problem "ordinal base is not 1"

    # Ordinal table: "[index] Name", the ordinal being index + 1.
    local exports addresses imports import
    exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
              sed -nE 's/^[[:space:]]*\[[[:space:]]*([0-9]+)\] (.*)$/\1 \2/p' | sort -un)
    local expected_exports="0 DllEntryPoint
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

    # Imports: KERNEL32, msvcrt, GDI32 and ADVAPI32 (the file replacement
    # reads an earlier file's access list) only: no libgcc, libstdc++, zlib,
    # libpng, pthread DLLs.
    imports=$(sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' <<<"$headers" | sort -u)
    while read -r import; do
        case "${import^^}" in
            KERNEL32.DLL | MSVCRT.DLL | GDI32.DLL | ADVAPI32.DLL) ;;
            *) problem "imports from $import" ;;
        esac
    done <<<"$imports"

    # Entry point: the C runtime's DLL start-up, which initialises the runtime
    # and then hands each notification to the export at ordinal 1.  Symbols
    # are those of the architecture: _Name@bytes on 32-bit, Name on 64-bit.
    local crt_start_symbol=DllMainCRTStartup crt_init_symbol=_CRT_INIT
    if [ "$arch" = i686 ]; then
        crt_start_symbol=DllMainCRTStartup@12 crt_init_symbol=_CRT_INIT@12
    fi
    local image_base entry_rva entry crt_start ordinal1 startup init_line entry_line
    image_base=$(sed -nE 's/^ImageBase[[:space:]]+([0-9a-f]+)$/\1/p' <<<"$headers" | head -1)
    entry_rva=$(sed -nE 's/^AddressOfEntryPoint[[:space:]]+([0-9a-f]+)$/\1/p' <<<"$headers" | head -1)
    entry=$((0x$image_base + 0x$entry_rva))
    crt_start=$($nm "$dll" | sed -nE "s/^([0-9a-f]+) T ${symbol_prefix}${crt_start_symbol}\$/\\1/p")
    [ -n "$crt_start" ] && [ "$entry" -eq $((0x$crt_start)) ] ||
        problem "the entry point $(printf %x "$entry") is not the C runtime's DLL start-up"
    ordinal1=$(printf '%x' $((0x$image_base + 0x$(sed -n '1s/^1 //p' <<<"$addresses"))))
    startup=$($objdump -d "$dll" | sed -n "/<${symbol_prefix}__DllMainCRTStartup>:/,/^\$/p")
    init_line=$(grep -nE "call +[0-9a-f]+ <${symbol_prefix}${crt_init_symbol}>" <<<"$startup" | head -1 | cut -d: -f1)
    entry_line=$(grep -nE "call +0*$ordinal1 <" <<<"$startup" | head -1 | cut -d: -f1)
    [ -n "$init_line" ] && [ -n "$entry_line" ] && [ "$init_line" -lt "$entry_line" ] ||
        problem "the DLL start-up does not call ordinal 1 after initialising the C runtime"

    # libpng's SSE2 row filters are in.
    local sse2
    sse2=$($nm "$dll" | grep -cE " T ${symbol_prefix}png_read_filter_row_(sub|avg|paeth)[34]_sse2\$" || true)
    [ "$sse2" -eq 6 ] || problem "libpng's SSE2 row filters are missing ($sse2 of 6)"

    printf '%s: module zezazu32.dll, ordinals 1-6: %s\n' "$arch" "$(cut -d' ' -f2 <<<"$exports" | tr '\n' ' ')"
    printf '%s: imports: %s\n' "$arch" "$(tr '\n' ' ' <<<"$imports")"
    [ "$problems" -eq 0 ] || fail "$arch: $problems problems in the DLL's headers"

    step "$arch: the release DLL"
    # Installed as a Windows developer installs it: the release pair, the
    # import library, the header and the .def.
    local prefix=$dir/install release debug objcopy=$triple-objcopy
    rm -rf "$prefix"
    cmake --install "$dir" --prefix "$prefix" >/dev/null
    release=$prefix/bin/zezazu32.dll debug=$prefix/bin/zezazu32.dll.debug
    [ -f "$release" ] && [ -f "$debug" ] || fail "$arch: no release DLL and debug file in $prefix/bin"
    cmp -s "$release" "$dir/release/zezazu32.dll" || fail "$arch: the installed DLL is not the release one"
    local release_exports
    release_exports=$($objdump -p "$release" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
                      sed -nE 's/^[[:space:]]*\[[[:space:]]*([0-9]+)\] (.*)$/\1 \2/p' | sort -un)
    [ "$release_exports" = "$exports" ] || fail "$arch: the release DLL exports
$release_exports"
    ! $objdump -h "$release" | grep -E '[[:space:]]\.debug_' >/dev/null ||
        fail "$arch: the release DLL has debug sections"
    $objdump -h "$debug" | grep -E '[[:space:]]\.debug_info[[:space:]]' >/dev/null ||
        fail "$arch: the debug file holds no .debug_info"
    local link shipped=$dir/shipped
    rm -rf "$shipped" && mkdir -p "$shipped/work"
    $objcopy --dump-section .gnu_debuglink="$shipped/debuglink" "$release" "$shipped/scratch.dll"
    link=$(tr '\0' '\n' <"$shipped/debuglink" | head -1)
    [ "$link" = zezazu32.dll.debug ] || fail "$arch: the release DLL's debug link is '$link'"
    # What the install holds, and the licences there and beside the release DLL.
    local installed expected_install
    installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    expected_install=$(LC_ALL=C sort <<'FILES'
bin/zezazu32.dll
bin/zezazu32.dll.debug
include/zezazu32/zezazu32.h
lib/cmake/zezazu32/zezazu32Config.cmake
lib/cmake/zezazu32/zezazu32ConfigVersion.cmake
lib/cmake/zezazu32/zezazu32Targets-relwithdebinfo.cmake
lib/cmake/zezazu32/zezazu32Targets.cmake
lib/pkgconfig/zezazu32.pc
lib/zezazu32.def
lib/zezazu32.lib
share/doc/zezazu32/LICENSE
share/doc/zezazu32/libpng-LICENSE
share/doc/zezazu32/zlib-ng-LICENSE.md
FILES
)
    [ "$installed" = "$expected_install" ] || fail "$arch: the install holds
$installed"
    local licence
    for licence in LICENSE libpng-LICENSE zlib-ng-LICENSE.md; do
        cmp -s "$prefix/share/doc/zezazu32/$licence" "$dir/release/$licence" ||
            fail "$arch: release/$licence is not the installed one"
    done
    cmp -s "$dir/release/LICENSE" "$root/LICENSE" || fail "$arch: release/LICENSE is not ours"
    grep -q 'PNG Reference Library License version 2' "$dir/release/libpng-LICENSE" ||
        fail "$arch: release/libpng-LICENSE is not libpng's licence"
    grep -q 'Jean-loup Gailly and Mark Adler' "$dir/release/zlib-ng-LICENSE.md" || fail "$arch: release/zlib-ng-LICENSE.md is not zlib-ng's licence"
    printf '%s: release DLL %s bytes, debug file %s bytes, the DLL with its debug information %s bytes\n' \
        "$arch" "$(stat -c %s "$release")" "$(stat -c %s "$debug")" "$(stat -c %s "$dll")"
    # The host test once more, against the release DLL.
    cp "$release" "$dir/zezazu_host.exe" "$shipped/"
    WINEPREFIX=$dir/wine "$wine" "$shipped/zezazu_host.exe" "Z:$root/tests/data/pngsuite" \
        "Z:$build/reference" "Z:$shipped/work" >"$shipped/host.log" 2>&1 ||
        { cat "$shipped/host.log"; fail "$arch: the host test failed against the release DLL"; }
    printf '%s: against the release DLL: %s\n' "$arch" "$(tail -1 "$shipped/host.log")"

    step "$arch: the hosts of docs/windows.md"
    # Each \`\`\`c example, compiled warning-free against the installed files
    # and run beside the release DLL: the first loads it with LoadLibraryA,
    # the second links the import library.
    local example name sample=$root/tests/data/pngsuite/basn3p08.png
    for example in 1 2; do
        name=$shipped/example$example
        awk -v wanted="$example" '/^```c$/ { if (++seen == wanted) { inside = 1; next } }
            /^```$/ { inside = 0 } inside' docs/windows.md >"$name.c"
        [ -s "$name.c" ] || fail "docs/windows.md has no example $example"
    done
    $triple-gcc -Wall -Wextra -Werror "$shipped/example1.c" -o "$shipped/example1.exe"
    $triple-gcc -Wall -Wextra -Werror "$shipped/example2.c" -I "$prefix/include/zezazu32" \
        "$prefix/lib/zezazu32.lib" -o "$shipped/example2.exe"
    local out
    out=$(cd "$shipped" && WINEPREFIX=$dir/wine "$wine" example1.exe "Z:$sample" | tr -d '\r')
    [ "$out" = "Z:$sample: 32 x 32, 8 bits" ] || fail "$arch: example 1 printed '$out'"
    out=$(cd "$shipped" && WINEPREFIX=$dir/wine "$wine" example2.exe "Z:$sample" | tr -d '\r')
    [ "$out" = "Z:$sample: a packed DIB of 2088 bytes" ] || fail "$arch: example 2 printed '$out'"
    out=$(cd "$shipped" && WINEPREFIX=$dir/wine "$wine" example2.exe "Z:$shipped/missing.png" | tr -d '\r') &&
        fail "$arch: example 2 read a missing file"
    [ "$out" = "Z:$shipped/missing.png: not read, GetLastError() 2" ] || fail "$arch: example 2 printed '$out'"
    # MSVC's recipe: an import library in Microsoft's own format made with
    # lib /def: from the installed .def (here llvm-lib), the second example
    # linked against it.
    local machine=x64
    [ "$arch" = i686 ] && machine=x86
    mkdir -p "$shipped/msvc"
    /usr/lib/llvm-19/bin/llvm-lib /def:"$prefix/lib/zezazu32.def" /machine:$machine \
        /out:"$shipped/msvc/zezazu32.lib" >/dev/null
    $triple-gcc -Wall -Wextra -Werror "$shipped/example2.c" -I "$prefix/include/zezazu32" \
        "$shipped/msvc/zezazu32.lib" -o "$shipped/example2-msvc.exe"
    out=$(cd "$shipped" && WINEPREFIX=$dir/wine "$wine" example2-msvc.exe "Z:$sample" | tr -d '\r')
    [ "$out" = "Z:$sample: a packed DIB of 2088 bytes" ] ||
        fail "$arch: example 2 over lib /def:'s import library printed '$out'"
    # With the installed CMake package, found through the project's
    # toolchain file and CMAKE_PREFIX_PATH: docs/windows.md's CMakeLists.txt.
    mkdir -p "$shipped/cmake-host"
    awk '/^```cmake$/ { inside = 1; next } /^```$/ { inside = 0 } inside' docs/windows.md \
        >"$shipped/cmake-host/CMakeLists.txt"
    [ -s "$shipped/cmake-host/CMakeLists.txt" ] || fail "docs/windows.md has no \`\`\`cmake example"
    cp "$shipped/example2.c" "$shipped/cmake-host/host.c"
    cmake -S "$shipped/cmake-host" -B "$shipped/cmake-host/build" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    [ "$(sed -nE 's/^zezazu32_DIR:PATH=(.*)$/\1/p' "$shipped/cmake-host/build/CMakeCache.txt")" = \
        "$prefix/lib/cmake/zezazu32" ] || fail "$arch: find_package did not find the installed package"
    cmake --build "$shipped/cmake-host/build" >/dev/null
    cp "$shipped/cmake-host/build/host.exe" "$shipped/example2-cmake.exe"
    # With the installed .pc file.
    # shellcheck disable=SC2046
    $triple-gcc -Wall -Wextra -Werror "$shipped/example2.c" -o "$shipped/example2-pc.exe" \
        $(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs zezazu32)
    local program
    for program in example2-cmake example2-pc; do
        out=$(cd "$shipped" && WINEPREFIX=$dir/wine wine "$program.exe" "Z:$sample" | tr -d '\r')
        [ "$out" = "Z:$sample: a packed DIB of 2088 bytes" ] || fail "$arch: $program printed '$out'"
    done
    printf '%s: both examples built with -Wall -Wextra -Werror and run; the second also over lib /def:,' "$arch"
    printf ' through find_package and through pkg-config\n'
    WINEPREFIX=$dir/wine wineserver -w
}

test_dll i686
test_dll x86_64

# ---- 8. the 64-bit DLL with CMake's default generator ----
step "x86_64: docs/windows.md's build with CMake's default generator"
make_dir=$root/build-windows64-make
rm -rf "$make_dir"
cmake -S . -B "$make_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
grep -q '^CMAKE_GENERATOR:INTERNAL=Unix Makefiles$' "$make_dir/CMakeCache.txt" ||
    fail "the default generator is not Unix Makefiles"
cmake --build "$make_dir" >/dev/null
cmake --install "$make_dir" --prefix "$make_dir/install" >/dev/null
[ "$(cd "$make_dir/install" && find . -type f | LC_ALL=C sort)" = \
  "$(cd "$root/build-windows64/install" && find . -type f | LC_ALL=C sort)" ] ||
    fail "the Makefiles build installs other files than the preset's"
cmp -s "$make_dir/release/LICENSE" LICENSE || fail "the Makefiles build's release/ lacks the licence"
echo "x86_64: built with Unix Makefiles; its install holds the same files as the preset's"
echo "test-windows: all passed"
