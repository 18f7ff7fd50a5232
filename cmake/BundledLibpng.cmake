# A static libpng 1.6.39 built from Debian's libpng1.6 source package (the
# upstream tarball with the package's patches applied, its security fixes
# among them), with its SSE2 row filters, in place of the system libpng.
#
# Provides PNG::PNG and ZLIB::ZLIB as find_package(PNG) and find_package(ZLIB)
# would.  zlib is the static zlib-ng of cmake/BundledZlibng.cmake, on Linux
# and for Windows alike.
#
# The tarballs are fetched once by scripts/fetch-libpng-source.sh into the
# build folder (or copied from ZEZAZU_LIBPNG_TARBALL and
# ZEZAZU_LIBPNG_DEBIAN_TARBALL), the upstream one checked against its known
# hash (apt-get checks the Debian one against the signed archive), unpacked
# and patched there; a rebuild or a re-configure fetches nothing.

set(ZEZAZU_LIBPNG_VERSION 1.6.39)
set(ZEZAZU_LIBPNG_TARBALL_NAME libpng1.6_${ZEZAZU_LIBPNG_VERSION}.orig.tar.gz)
set(ZEZAZU_LIBPNG_SHA256 a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441)
set(ZEZAZU_LIBPNG_TARBALL "" CACHE FILEPATH
  "A local copy of ${ZEZAZU_LIBPNG_TARBALL_NAME}; fetched with apt-get source when empty")
set(ZEZAZU_LIBPNG_DEBIAN_TARBALL "" CACHE FILEPATH
  "A local copy of a libpng1.6_${ZEZAZU_LIBPNG_VERSION}-*.debian.tar.xz with the package's patches")

set(_zz_png_dir ${PROJECT_BINARY_DIR}/_deps/libpng)
set(_zz_png_tarball ${_zz_png_dir}/${ZEZAZU_LIBPNG_TARBALL_NAME})
set(_zz_png_source ${_zz_png_dir}/libpng-${ZEZAZU_LIBPNG_VERSION})
set(_zz_png_binary ${_zz_png_dir}/build)

# ---- the source ----
file(MAKE_DIRECTORY ${_zz_png_dir})
if(ZEZAZU_LIBPNG_TARBALL AND NOT EXISTS ${_zz_png_tarball})
  message(STATUS "libpng: copying ${ZEZAZU_LIBPNG_TARBALL}")
  file(COPY ${ZEZAZU_LIBPNG_TARBALL} DESTINATION ${_zz_png_dir})
endif()
if(ZEZAZU_LIBPNG_DEBIAN_TARBALL)
  file(COPY ${ZEZAZU_LIBPNG_DEBIAN_TARBALL} DESTINATION ${_zz_png_dir})
endif()
file(GLOB _zz_png_debian ${_zz_png_dir}/libpng1.6_${ZEZAZU_LIBPNG_VERSION}-*.debian.tar.xz)
if(NOT EXISTS ${_zz_png_tarball} OR NOT _zz_png_debian)
  if(ZEZAZU_LIBPNG_TARBALL AND NOT ZEZAZU_LIBPNG_DEBIAN_TARBALL)
    message(FATAL_ERROR "libpng: ZEZAZU_LIBPNG_TARBALL needs ZEZAZU_LIBPNG_DEBIAN_TARBALL "
      "too: the upstream source alone lacks the package's security fixes")
  endif()
  message(STATUS "libpng: fetching Debian's libpng1.6 source package")
  execute_process(
    COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/fetch-libpng-source.sh ${_zz_png_dir}
    RESULT_VARIABLE _zz_png_fetch)
  if(NOT _zz_png_fetch EQUAL 0)
    message(FATAL_ERROR "libpng: the source could not be fetched; run "
      "scripts/fetch-libpng-source.sh DIR as root, or set ZEZAZU_LIBPNG_TARBALL and "
      "ZEZAZU_LIBPNG_DEBIAN_TARBALL to copies of ${ZEZAZU_LIBPNG_TARBALL_NAME} and "
      "its Debian tarball")
  endif()
  file(GLOB _zz_png_debian ${_zz_png_dir}/libpng1.6_${ZEZAZU_LIBPNG_VERSION}-*.debian.tar.xz)
endif()
# The newest revision, if several were fetched.
list(SORT _zz_png_debian COMPARE NATURAL ORDER DESCENDING)
list(GET _zz_png_debian 0 _zz_png_debian)
get_filename_component(_zz_png_revision ${_zz_png_debian} NAME)
file(SHA256 ${_zz_png_tarball} _zz_png_hash)
if(NOT _zz_png_hash STREQUAL ZEZAZU_LIBPNG_SHA256)
  file(REMOVE ${_zz_png_tarball})
  message(FATAL_ERROR "libpng: ${ZEZAZU_LIBPNG_TARBALL_NAME} has SHA-256 "
    "${_zz_png_hash}, expected ${ZEZAZU_LIBPNG_SHA256}; removed it")
endif()
# Unpacked afresh whenever the patches are not those of this revision.
set(_zz_png_stamp ${_zz_png_source}/.zezazu-patched)
set(_zz_png_patched "")
if(EXISTS ${_zz_png_stamp})
  file(READ ${_zz_png_stamp} _zz_png_patched)
endif()
if(NOT _zz_png_patched STREQUAL _zz_png_revision)
  file(REMOVE_RECURSE ${_zz_png_source} ${_zz_png_dir}/debian)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${_zz_png_tarball}
    WORKING_DIRECTORY ${_zz_png_dir} RESULT_VARIABLE _zz_png_unpack)
  if(NOT _zz_png_unpack EQUAL 0 OR NOT EXISTS ${_zz_png_source}/CMakeLists.txt)
    message(FATAL_ERROR "libpng: could not unpack ${_zz_png_tarball}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xJf ${_zz_png_debian}
    WORKING_DIRECTORY ${_zz_png_dir} RESULT_VARIABLE _zz_png_unpack)
  if(NOT _zz_png_unpack EQUAL 0 OR NOT EXISTS ${_zz_png_dir}/debian/patches/series)
    message(FATAL_ERROR "libpng: ${_zz_png_revision} holds no patch series")
  endif()
  find_program(ZEZAZU_PATCH patch)
  if(NOT ZEZAZU_PATCH)
    message(FATAL_ERROR "libpng: the patch program is needed (Debian package patch)")
  endif()
  file(STRINGS ${_zz_png_dir}/debian/patches/series _zz_png_series REGEX "^[^#]")
  foreach(_zz_patch IN LISTS _zz_png_series)
    string(STRIP "${_zz_patch}" _zz_patch)
    execute_process(
      COMMAND ${ZEZAZU_PATCH} -p1 -N -s -i ${_zz_png_dir}/debian/patches/${_zz_patch}
      WORKING_DIRECTORY ${_zz_png_source} RESULT_VARIABLE _zz_png_applied)
    if(NOT _zz_png_applied EQUAL 0)
      message(FATAL_ERROR "libpng: ${_zz_patch} of ${_zz_png_revision} does not apply")
    endif()
  endforeach()
  list(LENGTH _zz_png_series _zz_png_count)
  message(STATUS "libpng: applied ${_zz_png_count} patches of ${_zz_png_revision}")
  file(WRITE ${_zz_png_stamp} ${_zz_png_revision})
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
set(PNG_EXECUTABLES OFF CACHE BOOL "Build libpng executables" FORCE)
set(PNG_TESTS OFF CACHE BOOL "Build libpng tests" FORCE)
set(PNG_HARDWARE_OPTIMIZATIONS ON CACHE BOOL "Enable hardware optimizations" FORCE)
set(PNG_INTEL_SSE on CACHE STRING "Enable INTEL_SSE optimizations: on|off" FORCE)
set(SKIP_INSTALL_ALL ON CACHE BOOL "Install nothing of the bundled libpng" FORCE)
set(ld-version-script OFF CACHE BOOL "Enable linker version script" FORCE)

# libpng asks for CMake 3.1 policies; let it honour our hidden-visibility
# presets too, so that nothing of it is ever exported.
set(CMAKE_POLICY_DEFAULT_CMP0063 NEW)
add_subdirectory(${_zz_png_source} ${_zz_png_binary} EXCLUDE_FROM_ALL)
unset(CMAKE_POLICY_DEFAULT_CMP0063)

set_target_properties(png_static PROPERTIES POSITION_INDEPENDENT_CODE ON)
# libpng 1.6.39's CMake takes x86-64 for an Intel target but not i686 (its
# pattern is "^i?86"): there the SSE2 sources and switch are added here.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86|X86|x86_64|AMD64|amd64)$")
  get_target_property(_zz_png_sources png_static SOURCES)
  if(NOT _zz_png_sources MATCHES "filter_sse2_intrinsics")
    target_sources(png_static PRIVATE
      ${_zz_png_source}/intel/intel_init.c
      ${_zz_png_source}/intel/filter_sse2_intrinsics.c)
    target_compile_definitions(png_static PRIVATE PNG_INTEL_SSE_OPT=1)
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
set(PNG_VERSION_STRING ${ZEZAZU_LIBPNG_VERSION})
set(PNG_INCLUDE_DIRS ${_zz_png_source} ${_zz_png_binary} ${ZLIB_INCLUDE_DIRS})
set(PNG_LIBRARIES PNG::PNG)
message(STATUS "libpng: bundled static ${ZEZAZU_LIBPNG_VERSION} (${_zz_png_revision}) with SSE2 row filters")
