# SPDX-License-Identifier: Zlib
# zlib-ng 2.2.2 as the static zlib beneath the bundled libpng, built from the
# tarball kept in third_party/ (checked against third_party/SHA256SUMS), in
# zlib-compatible mode (the zlib API and names, so libpng builds against it
# unchanged) with its runtime CPU dispatch: SSE2 is the baseline, the SSSE3,
# SSE4.2, PCLMULQDQ, AVX2 and AVX-512 variants are picked on first use where
# the processor has them.  Two patches of ours: zlib-ng-image-levels.patch
# sets the search of levels 7 to 9, zlib-ng-inflate-window.patch allocates
# the inflate window at the size its stream declares.
#
# Provides ZLIB::ZLIB, and sets ZLIB_INCLUDE_DIR and ZLIB_LIBRARY so that a
# later find_package(ZLIB), libpng's own included, finds this zlib and not
# the system's.

include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/ApplyPatch.cmake)
set(ZEZAZU_ZLIBNG_VERSION 2.2.2)
set(_zz_zng_tarball ${PROJECT_SOURCE_DIR}/third_party/zlib-ng-${ZEZAZU_ZLIBNG_VERSION}.tar.gz)
set(_zz_zng_dir ${PROJECT_BINARY_DIR}/_deps/zlib-ng)
set(_zz_zng_source ${_zz_zng_dir}/zlib-ng-${ZEZAZU_ZLIBNG_VERSION})
set(_zz_zng_binary ${_zz_zng_dir}/build)

# ---- the source ----
file(STRINGS ${PROJECT_SOURCE_DIR}/third_party/SHA256SUMS _zz_zng_sum
  REGEX " zlib-ng-${ZEZAZU_ZLIBNG_VERSION}\\.tar\\.gz$")
string(REGEX REPLACE " .*" "" _zz_zng_expected "${_zz_zng_sum}")
if(NOT EXISTS ${_zz_zng_tarball} OR NOT _zz_zng_expected)
  message(FATAL_ERROR "zlib-ng: ${_zz_zng_tarball} or its line in third_party/SHA256SUMS is missing")
endif()
file(SHA256 ${_zz_zng_tarball} _zz_zng_hash)
if(NOT _zz_zng_hash STREQUAL _zz_zng_expected)
  message(FATAL_ERROR "zlib-ng: ${_zz_zng_tarball} has SHA-256 ${_zz_zng_hash}, "
    "expected ${_zz_zng_expected}")
endif()
# Our patches, applied after unpacking in this order: the search of levels
# 7 to 9, which the writer takes (filter/pngcompress.cpp), and the inflate
# window allocated at the size its stream declares.
set(_zz_zng_patches
  ${CMAKE_CURRENT_LIST_DIR}/zlib-ng-image-levels.patch
  ${CMAKE_CURRENT_LIST_DIR}/zlib-ng-inflate-window.patch)
set(_zz_zng_state "${_zz_zng_hash}")
foreach(_zz_patch IN LISTS _zz_zng_patches)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_zz_patch})
  file(SHA256 ${_zz_patch} _zz_hash)
  string(APPEND _zz_zng_state " ${_zz_hash}")
endforeach()
# Unpacked and patched afresh whenever the tarball or the patches are not
# those of the last time.
set(_zz_zng_stamp ${_zz_zng_source}/.zezazu-unpacked)
set(_zz_zng_unpacked "")
if(EXISTS ${_zz_zng_stamp})
  file(READ ${_zz_zng_stamp} _zz_zng_unpacked)
endif()
if(NOT _zz_zng_unpacked STREQUAL _zz_zng_state)
  file(REMOVE_RECURSE ${_zz_zng_source})
  file(MAKE_DIRECTORY ${_zz_zng_dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${_zz_zng_tarball}
    WORKING_DIRECTORY ${_zz_zng_dir} RESULT_VARIABLE _zz_zng_unpack)
  if(NOT _zz_zng_unpack EQUAL 0 OR NOT EXISTS ${_zz_zng_source}/CMakeLists.txt)
    message(FATAL_ERROR "zlib-ng: could not unpack ${_zz_zng_tarball}")
  endif()
  foreach(_zz_patch IN LISTS _zz_zng_patches)
    zezazu_apply_patch(zlib-ng ${_zz_zng_source} ${_zz_patch}
      "${_zz_patch} does not apply to ${ZEZAZU_ZLIBNG_VERSION}")
  endforeach()
  file(WRITE ${_zz_zng_stamp} "${_zz_zng_state}")
endif()
# The zlib licence travels with every copy of the library.
if(NOT EXISTS ${_zz_zng_source}/LICENSE.md)
  message(FATAL_ERROR "zlib-ng: the tarball lacks its licence file LICENSE.md")
endif()
install(FILES ${_zz_zng_source}/LICENSE.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zezazu32 RENAME zlib-ng-LICENSE.md)

# ---- the library ----
# The options as cache entries, so that zlib-ng's option() calls keep them:
# the static library only, nothing of its tests, tools or gzip file API, no
# installation.
set(ZLIB_COMPAT ON CACHE BOOL "zlib-ng: zlib-compatible API" FORCE)
set(WITH_RUNTIME_CPU_DETECTION ON CACHE BOOL "zlib-ng: runtime CPU dispatch" FORCE)
set(WITH_NATIVE_INSTRUCTIONS OFF CACHE BOOL "zlib-ng: no -march=native" FORCE)
set(WITH_GZFILEOP OFF CACHE BOOL "zlib-ng: no gzFile functions" FORCE)
set(ZLIB_ENABLE_TESTS OFF CACHE BOOL "zlib-ng: no tests" FORCE)
set(ZLIBNG_ENABLE_TESTS OFF CACHE BOOL "zlib-ng: no tests" FORCE)
set(WITH_GTEST OFF CACHE BOOL "zlib-ng: no gtest" FORCE)
# The 32-bit DLL needs SSE2 already (libpng's row filters): zlib-ng may take
# it for granted there too.
set(FORCE_SSE2 ON CACHE BOOL "zlib-ng: SSE2 is the baseline" FORCE)

# A function, so that BUILD_SHARED_LIBS=OFF (zlib-ng's switch for building
# the static library alone) holds for zlib-ng only.
function(zezazu_add_zlibng)
  set(BUILD_SHARED_LIBS OFF)
  set(SKIP_INSTALL_ALL ON)
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  add_subdirectory(${_zz_zng_source} ${_zz_zng_binary} EXCLUDE_FROM_ALL)
endfunction()
zezazu_add_zlibng()
set_target_properties(zlib PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(ZLIB::ZLIB ALIAS zlib)

# What find_package(ZLIB) then reports: zlib-ng's generated zlib.h (in its
# build folder) and the target above.
set(ZLIB_INCLUDE_DIR ${_zz_zng_binary} CACHE PATH "zlib.h of the bundled zlib-ng" FORCE)
set(ZLIB_LIBRARY ZLIB::ZLIB CACHE STRING "the bundled zlib-ng" FORCE)
find_package(ZLIB REQUIRED)
message(STATUS "zlib: bundled static zlib-ng ${ZEZAZU_ZLIBNG_VERSION} (zlib ${ZLIB_VERSION_STRING} API) with runtime CPU dispatch")
