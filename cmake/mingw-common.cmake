# SPDX-License-Identifier: Zlib
# What both MinGW-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR,
# ZEZAZU_MINGW_TRIPLE and ZEZAZU_WINE_NAMES first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ZEZAZU_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEZAZU_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${ZEZAZU_MINGW_TRIPLE}-windres)

# Headers and libraries of the target come from the MinGW tree only; programs
# (awk for libpng's generated headers) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZEZAZU_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefixes the user names (CMAKE_PREFIX_PATH, as a variable or in the
# environment) are roots too, so that a Windows package installed there,
# such as zezazu32's own (cmake --install --prefix PREFIX), is found as
# find_package(zezazu32) with -DCMAKE_PREFIX_PATH=PREFIX; the build
# machine's own packages stay out of reach.
set(_zz_user_prefixes ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" _zz_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND _zz_user_prefixes ${_zz_env_prefixes})
endif()
foreach(_zz_prefix IN LISTS _zz_user_prefixes)
  if(NOT _zz_prefix IN_LIST CMAKE_FIND_ROOT_PATH)
    list(APPEND CMAKE_FIND_ROOT_PATH ${_zz_prefix})
  endif()
endforeach()

# Test programs built here run under Wine.
find_program(ZEZAZU_WINE NAMES ${ZEZAZU_WINE_NAMES} PATHS /usr/lib/wine)
if(ZEZAZU_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEZAZU_WINE})
endif()
