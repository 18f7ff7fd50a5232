# SPDX-License-Identifier: Zlib
# How the library is installed and shipped: the shared library's soname and
# version, the install rules (grouped into the components runtime,
# development and tool), the CMake package, the pkg-config file, the
# licences of what the binaries hold and, for Windows, the release DLL with
# its debug information in a separate file.  The Debian packages are made by
# the source package in debian/ (dpkg-buildpackage), over these rules.
#
# The version has one source, project(VERSION): the soname's major number,
# the file's full version, the CMake package's version file and the
# pkg-config file take it from there; debian/changelog names the same
# version, and scripts/test-deb.sh checks that they agree.

include(CMakePackageConfigHelpers)
set(ZEZAZU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zezazu32)

# ---- soname ----
# libzezazu32.so.1.0.0, soname libzezazu32.so.1 (what a host records), and
# the link name libzezazu32.so for building hosts.  The major number changes
# with the ABI.
if(NOT WIN32)
  set_target_properties(zezazu32 PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# ---- the library and its headers ----
if(WIN32)
  # The DLL that is installed is the release one (below), under the same
  # name; the linker's, with its debug information, only on request
  # (cmake --install --component unstripped).
  install(TARGETS zezazu32 EXPORT zezazu32Targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT unstripped EXCLUDE_FROM_ALL
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
else()
  install(TARGETS zezazu32 EXPORT zezazu32Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
      NAMELINK_COMPONENT development)
endif()
# The public headers (include/): what a host calls and, on Linux, the types
# and memory functions it needs.
if(WIN32)
  install(FILES include/zezazu32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zezazu32
    COMPONENT development)
else()
  install(FILES include/zezazu32.h include/wintypes.h include/globalmem.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zezazu32 COMPONENT development)
endif()

# ---- the CMake package ----
# zezazu32Config.cmake finds itself: every path in it is relative to the
# folder it is installed in, so the package works under any prefix and
# DESTDIR.  Any 1.x satisfies a request for 1.0.
install(EXPORT zezazu32Targets NAMESPACE zezazu32::
  DESTINATION ${ZEZAZU_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/zezazu32Config.cmake.in
  ${PROJECT_BINARY_DIR}/zezazu32Config.cmake
  INSTALL_DESTINATION ${ZEZAZU_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zezazu32ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zezazu32Config.cmake
  ${PROJECT_BINARY_DIR}/zezazu32ConfigVersion.cmake
  DESTINATION ${ZEZAZU_CMAKE_DIR} COMPONENT development)

# ---- the pkg-config file ----
# Relocatable: the prefix is found from the file's own folder (${pcfiledir}),
# so that it stays right after `cmake --install --prefix`, under DESTDIR and
# in a package, whatever the prefix was at configure time.
set(ZEZAZU_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  # Absolute folders given by hand are taken as they are.
  set(ZEZAZU_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ZEZAZU_PC_UP /prefix/${ZEZAZU_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" ZEZAZU_PC_UP "${ZEZAZU_PC_UP}")
  set(ZEZAZU_PC_PREFIX "\${pcfiledir}/${ZEZAZU_PC_UP}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZEZAZU_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(ZEZAZU_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ZEZAZU_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/zezazu32")
else()
  set(ZEZAZU_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/zezazu32")
endif()
configure_file(cmake/zezazu32.pc.in ${PROJECT_BINARY_DIR}/zezazu32.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zezazu32.pc DESTINATION ${ZEZAZU_PC_DIR}
  COMPONENT development)

# ---- the tool and its manual page ----
# The page is installed compressed, as Debian's policy asks.
if(TARGET zezazu)
  install(TARGETS zezazu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  find_program(ZEZAZU_GZIP gzip)
  if(ZEZAZU_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/zezazu.1.gz
      COMMAND ${ZEZAZU_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/tools/zezazu.1
              > ${PROJECT_BINARY_DIR}/zezazu.1.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/tools/zezazu.1
      COMMENT "Compressing the manual page")
    add_custom_target(zezazu_man ALL DEPENDS ${PROJECT_BINARY_DIR}/zezazu.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/zezazu.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
      COMPONENT tool)
  else()
    install(FILES tools/zezazu.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  endif()
endif()

# ---- licences ----
# Our licence, and with a bundled libpng (the Windows DLLs, or
# ZEZAZU_BUNDLED_LIBPNG) the licences of libpng and of zlib-ng, which the
# binaries then hold: installed into share/doc/zezazu32 (zlib-ng's by
# cmake/BundledZlibng.cmake) and, for Windows, copied beside the release DLL.
set(ZEZAZU_LICENCES ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zezazu32 COMPONENT runtime)
if(TARGET png_static)
  if(NOT EXISTS ${_zz_png_source}/LICENSE OR NOT EXISTS ${_zz_zng_source}/LICENSE.md)
    message(FATAL_ERROR "the bundled libpng or zlib-ng lacks its licence file")
  endif()
  install(FILES ${_zz_png_source}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zezazu32
    RENAME libpng-LICENSE COMPONENT runtime)
  list(APPEND ZEZAZU_LICENCES ${_zz_png_source}/LICENSE ${_zz_zng_source}/LICENSE.md)
endif()

# ---- Windows: the release DLL ----
# release/zezazu32.dll is the DLL to ship: stripped, with a .gnu_debuglink to
# release/zezazu32.dll.debug, which holds its debug information (keep it for
# reading crash dumps; debuggers find it beside the DLL).  Both are made with
# every build, and installed; beside them the licences, as LICENSE (ours),
# libpng-LICENSE and zlib-ng-LICENSE.md.
if(WIN32)
  set(ZEZAZU_OBJCOPY ${CMAKE_OBJCOPY})
  if(NOT ZEZAZU_OBJCOPY)
    find_program(ZEZAZU_OBJCOPY NAMES ${ZEZAZU_MINGW_TRIPLE}-objcopy objcopy)
  endif()
  set(ZEZAZU_RELEASE_DIR ${PROJECT_BINARY_DIR}/release)
  # The folder exists before any generator's rule enters it.
  file(MAKE_DIRECTORY ${ZEZAZU_RELEASE_DIR})
  set(ZEZAZU_RELEASE_LICENCES ${ZEZAZU_RELEASE_DIR}/LICENSE ${ZEZAZU_RELEASE_DIR}/libpng-LICENSE
    ${ZEZAZU_RELEASE_DIR}/zlib-ng-LICENSE.md)
  add_custom_command(OUTPUT ${ZEZAZU_RELEASE_LICENCES}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${ZEZAZU_RELEASE_DIR}/LICENSE
    COMMAND ${CMAKE_COMMAND} -E copy ${_zz_png_source}/LICENSE ${ZEZAZU_RELEASE_DIR}/libpng-LICENSE
    COMMAND ${CMAKE_COMMAND} -E copy ${_zz_zng_source}/LICENSE.md ${ZEZAZU_RELEASE_DIR}/zlib-ng-LICENSE.md
    DEPENDS ${ZEZAZU_LICENCES}
    COMMENT "The licences beside the release DLL")
  add_custom_command(OUTPUT ${ZEZAZU_RELEASE_DIR}/zezazu32.dll ${ZEZAZU_RELEASE_DIR}/zezazu32.dll.debug
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEZAZU_RELEASE_DIR}
    COMMAND ${ZEZAZU_OBJCOPY} --only-keep-debug $<TARGET_FILE:zezazu32> zezazu32.dll.debug
    COMMAND ${ZEZAZU_OBJCOPY} --strip-all --add-gnu-debuglink=zezazu32.dll.debug
            $<TARGET_FILE:zezazu32> zezazu32.dll
    DEPENDS zezazu32
    WORKING_DIRECTORY ${ZEZAZU_RELEASE_DIR}
    COMMENT "The release DLL: stripped, its debug information in zezazu32.dll.debug")
  add_custom_target(zezazu32_release ALL
    DEPENDS ${ZEZAZU_RELEASE_DIR}/zezazu32.dll ${ZEZAZU_RELEASE_DIR}/zezazu32.dll.debug
      ${ZEZAZU_RELEASE_LICENCES})
  install(FILES ${ZEZAZU_RELEASE_DIR}/zezazu32.dll ${ZEZAZU_RELEASE_DIR}/zezazu32.dll.debug
    DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

  # ---- Windows: the import library and the .def for MSVC ----
  # A host's compiler calls each export by the symbol its declaration in
  # zezazu32.h gives it.  On x86-64 that is the plain name: the import
  # library the linker writes from filter/zezazu32-x86_64.def serves, and
  # that .def is the one for MSVC's lib /def: too.  On 32-bit x86 it is the
  # __stdcall symbol _Name@bytes, which the linker's import library (made
  # from the export names) lacks; there
  #   - the import library is made again by dlltool from the decorated
  #     names with --kill-at: symbols _Name@bytes that import the plain
  #     names (zezazu32-import.def);
  #   - the .def for lib /def: lists each _Name@bytes with its ordinal and
  #     NONAME, which lib takes as a symbol imported by ordinal (the
  #     ordinals are fixed; zezazu32-msvc.def).
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ZEZAZU_MSVC_DEF ${PROJECT_SOURCE_DIR}/filter/zezazu32-x86_64.def)
  else()
    set(ZEZAZU_IMPORT_DEF ${PROJECT_BINARY_DIR}/zezazu32-import.def)
    set(ZEZAZU_MSVC_DEF ${PROJECT_BINARY_DIR}/zezazu32-msvc.def)
    file(STRINGS ${PROJECT_SOURCE_DIR}/filter/zezazu32.def ZEZAZU_DEF_LINES
      REGEX "^ *[A-Za-z_]+ = [A-Za-z_]+@[0-9]+ @[0-9]+$")
    set(ZEZAZU_IMPORT_TEXT "; The 32-bit zezazu32.dll's exports by their __stdcall symbols, for\n; dlltool --kill-at.\nLIBRARY zezazu32.dll\nEXPORTS\n")
    set(ZEZAZU_MSVC_TEXT "; The 32-bit zezazu32.dll's exports by their __stdcall symbols and\n; ordinals, for MSVC's lib /def: /machine:x86.\nLIBRARY zezazu32.dll\nEXPORTS\n")
    foreach(ZEZAZU_LINE IN LISTS ZEZAZU_DEF_LINES)
      string(REGEX REPLACE "^ *[A-Za-z_]+ = ([A-Za-z_]+@[0-9]+) (@[0-9]+)$" "    \\1 \\2\n"
        ZEZAZU_IMPORT_LINE "${ZEZAZU_LINE}")
      string(REGEX REPLACE "^ *[A-Za-z_]+ = ([A-Za-z_]+@[0-9]+) (@[0-9]+)$" "    _\\1 \\2 NONAME\n"
        ZEZAZU_MSVC_LINE "${ZEZAZU_LINE}")
      string(APPEND ZEZAZU_IMPORT_TEXT "${ZEZAZU_IMPORT_LINE}")
      string(APPEND ZEZAZU_MSVC_TEXT "${ZEZAZU_MSVC_LINE}")
    endforeach()
    file(WRITE ${ZEZAZU_IMPORT_DEF} "${ZEZAZU_IMPORT_TEXT}")
    file(WRITE ${ZEZAZU_MSVC_DEF} "${ZEZAZU_MSVC_TEXT}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/filter/zezazu32.def)
    find_program(ZEZAZU_DLLTOOL NAMES ${ZEZAZU_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
    add_custom_command(TARGET zezazu32 POST_BUILD
      COMMAND ${ZEZAZU_DLLTOOL} --input-def ${ZEZAZU_IMPORT_DEF}
              --output-lib $<TARGET_LINKER_FILE:zezazu32> --dllname zezazu32.dll --kill-at
      COMMENT "The import library: __stdcall symbols importing the plain names")
  endif()
  install(FILES ${ZEZAZU_MSVC_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME zezazu32.def
    COMPONENT development)
endif()
