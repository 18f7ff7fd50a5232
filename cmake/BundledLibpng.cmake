# SPDX-License-Identifier: Zlib
# A static libpng built from Debian's libpng1.6 source package at the
# revision pinned in cmake/libpng.pin (the upstream tarball with the
# package's patch series applied, its security fixes among them), with its
# SSE2 row filters, in place of the system libpng.
#
# Provides PNG::PNG and ZLIB::ZLIB as find_package(PNG) and find_package(ZLIB)
# would.  zlib is the static zlib-ng of cmake/BundledZlibng.cmake, on Linux
# and for Windows alike.
#
# The pinned files are fetched once into ZEZAZU_SOURCE_CACHE and checked
# against their SHA-256 sums (cmake/SourcePackage.cmake), then unpacked and
# patched in the build folder; a rebuild or a re-configure fetches nothing.

include(${CMAKE_CURRENT_LIST_DIR}/SourcePackage.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ApplyPatch.cmake)
zezazu_source_package(${CMAKE_CURRENT_LIST_DIR}/libpng.pin ZEZAZU_LIBPNG)
list(GET ZEZAZU_LIBPNG_FILES 0 _zz_png_tarball)
list(GET ZEZAZU_LIBPNG_FILES 1 _zz_png_debian)
if(NOT _zz_png_tarball MATCHES "\\.orig\\.tar\\.gz$" OR NOT _zz_png_debian MATCHES "\\.debian\\.tar\\.xz$")
  message(FATAL_ERROR "libpng: cmake/libpng.pin names the .orig.tar.gz, then the .debian.tar.xz")
endif()

set(_zz_png_dir ${PROJECT_BINARY_DIR}/_deps/libpng)
set(_zz_png_source ${_zz_png_dir}/libpng-${ZEZAZU_LIBPNG_UPSTREAM_VERSION})
set(_zz_png_binary ${_zz_png_dir}/build)
# Our own patches, applied after the package's series (patch lines of the pin).
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/libpng.pin _zz_png_ours REGEX "^patch[ \t]")
list(TRANSFORM _zz_png_ours REPLACE "^patch[ \t]+([^ \t]+)[ \t]*$" "${CMAKE_CURRENT_LIST_DIR}/\\1")
# What the unpacked source is: the revision and the contents of our patches.
set(_zz_png_revision ${ZEZAZU_LIBPNG_PACKAGE}_${ZEZAZU_LIBPNG_VERSION})
set(_zz_png_state ${_zz_png_revision})
foreach(_zz_patch IN LISTS _zz_png_ours)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_zz_patch})
  file(SHA256 ${_zz_patch} _zz_hash)
  string(APPEND _zz_png_state " ${_zz_hash}")
endforeach()

# ---- the source ----
# Unpacked afresh whenever the patches are not those of the pinned revision
# and ours.
file(MAKE_DIRECTORY ${_zz_png_dir})
set(_zz_png_stamp ${_zz_png_source}/.zezazu-patched)
set(_zz_png_patched "")
if(EXISTS ${_zz_png_stamp})
  file(READ ${_zz_png_stamp} _zz_png_patched)
endif()
if(NOT _zz_png_patched STREQUAL _zz_png_state)
  file(GLOB _zz_png_old LIST_DIRECTORIES true ${_zz_png_dir}/libpng-*)
  file(REMOVE_RECURSE ${_zz_png_old} ${_zz_png_dir}/debian ${_zz_png_binary})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${_zz_png_tarball}
    WORKING_DIRECTORY ${_zz_png_dir} RESULT_VARIABLE _zz_png_unpack)
  if(NOT _zz_png_unpack EQUAL 0 OR NOT EXISTS ${_zz_png_source}/CMakeLists.txt)
    message(FATAL_ERROR "libpng: could not unpack ${_zz_png_tarball}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xJf ${_zz_png_debian}
    WORKING_DIRECTORY ${_zz_png_dir} RESULT_VARIABLE _zz_png_unpack)
  if(NOT _zz_png_unpack EQUAL 0 OR NOT EXISTS ${_zz_png_dir}/debian/patches/series)
    message(FATAL_ERROR "libpng: ${_zz_png_debian} holds no patch series")
  endif()
  file(STRINGS ${_zz_png_dir}/debian/patches/series _zz_png_series REGEX "^[^#]")
  foreach(_zz_patch IN LISTS _zz_png_series)
    string(STRIP "${_zz_patch}" _zz_patch)
    zezazu_apply_patch(libpng ${_zz_png_source} ${_zz_png_dir}/debian/patches/${_zz_patch}
      "${_zz_patch} of ${_zz_png_revision} does not apply")
  endforeach()
  foreach(_zz_patch IN LISTS _zz_png_ours)
    zezazu_apply_patch(libpng ${_zz_png_source} ${_zz_patch}
      "${_zz_patch} does not apply to ${_zz_png_revision}")
  endforeach()
  list(LENGTH _zz_png_series _zz_png_count)
  list(LENGTH _zz_png_ours _zz_png_count_ours)
  message(STATUS "libpng: applied ${_zz_png_count} patches of ${_zz_png_revision} and ${_zz_png_count_ours} of ours")
  file(WRITE ${_zz_png_stamp} "${_zz_png_state}")
endif()

# ---- zlib ----
# zlib-ng, static, from third_party/ (cmake/BundledZlibng.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/BundledZlibng.cmake)

# ---- libpng itself ----
# libpng's own CMake builds the static library only; its row filters use SSE2
# on x86 and x86-64 (PNG_INTEL_SSE), which on 32-bit x86 the compiler must be
# allowed to emit: the DLL then needs a processor with SSE2.
set(PNG_SHARED OFF CACHE BOOL "Build shared lib" FORCE)
set(PNG_STATIC ON CACHE BOOL "Build static lib" FORCE)
set(PNG_TOOLS OFF CACHE BOOL "Build the libpng tools" FORCE)
set(PNG_TESTS OFF CACHE BOOL "Build libpng tests" FORCE)
set(PNG_HARDWARE_OPTIMIZATIONS ON CACHE BOOL "Enable hardware optimizations" FORCE)
set(PNG_INTEL_SSE on CACHE STRING "Enable INTEL_SSE optimizations: on|off" FORCE)
set(SKIP_INSTALL_ALL ON CACHE BOOL "Install nothing of the bundled libpng" FORCE)
set(ld-version-script OFF CACHE BOOL "Enable linker version script" FORCE)

# libpng's CMake asks for 3.14 or newer, so our hidden-visibility presets
# apply to its objects too: nothing of it is ever exported.
add_subdirectory(${_zz_png_source} ${_zz_png_binary} EXCLUDE_FROM_ALL)

set_target_properties(png_static PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86|X86|x86_64|AMD64|amd64)$")
  get_target_property(_zz_png_sources png_static SOURCES)
  if(NOT _zz_png_sources MATCHES "filter_sse2_intrinsics")
    message(FATAL_ERROR "libpng: its CMake did not take ${CMAKE_SYSTEM_PROCESSOR} for an Intel target; no SSE2 row filters")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(png_static PRIVATE -msse2)
  endif()
endif()

# What find_package(PNG) would give: the library, its headers (pnglibconf.h is
# generated in the build folder) and zlib beneath it.
add_library(zezazu_bundled_png INTERFACE)
target_include_directories(zezazu_bundled_png INTERFACE ${_zz_png_source} ${_zz_png_binary})
target_link_libraries(zezazu_bundled_png INTERFACE png_static ZLIB::ZLIB)
add_library(PNG::PNG ALIAS zezazu_bundled_png)

set(PNG_FOUND TRUE)
set(PNG_VERSION_STRING ${ZEZAZU_LIBPNG_UPSTREAM_VERSION})
set(PNG_INCLUDE_DIRS ${_zz_png_source} ${_zz_png_binary} ${ZLIB_INCLUDE_DIRS})
set(PNG_LIBRARIES PNG::PNG)
message(STATUS "libpng: bundled static ${ZEZAZU_LIBPNG_UPSTREAM_VERSION} (${_zz_png_revision}) with SSE2 row filters")
