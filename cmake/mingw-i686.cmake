# SPDX-License-Identifier: Zlib
# Cross-building the 32-bit Windows DLL with MinGW-w64 (Debian packages
# g++-mingw-w64-i686-win32 and libz-mingw-w64-dev):
#   cmake --preset windows
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZEZAZU_MINGW_TRIPLE i686-w64-mingw32)
set(ZEZAZU_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
