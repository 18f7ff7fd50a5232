# SPDX-License-Identifier: Zlib
# Cross-building the 64-bit Windows DLL with MinGW-w64 (Debian packages
# g++-mingw-w64-x86-64-win32 and libz-mingw-w64-dev):
#   cmake --preset windows64
# Its test programs run under Wine's 64-bit loader (Debian package wine64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZEZAZU_MINGW_TRIPLE x86_64-w64-mingw32)
set(ZEZAZU_WINE_NAMES wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
