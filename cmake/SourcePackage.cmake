# SPDX-License-Identifier: Zlib
# Debian source packages pinned to one revision, for the dependencies that
# are built from source.
#
#   zezazu_source_package(<pin file> <prefix>)
#
# reads a pin file (format: scripts/fetch-source-package.sh), makes sure that
# its files are in ZEZAZU_SOURCE_CACHE with the pinned SHA-256 sums, fetching
# them once with scripts/fetch-source-package.sh when they are not, and sets
# in the caller's scope
#   <prefix>_PACKAGE           the source package's name
#   <prefix>_VERSION           the pinned version, Debian revision included
#   <prefix>_UPSTREAM_VERSION  the version without epoch and Debian revision
#   <prefix>_FILES             the full paths of the pinned files, in the pin's order
# The configure step fails when a file cannot be had or its sum is wrong; no
# other revision is ever taken in its place.

set(ZEZAZU_SOURCE_CACHE "${PROJECT_SOURCE_DIR}/build-sources" CACHE PATH
  "Folder of the pinned source packages' files, shared by the build folders; files put there by hand are used when their SHA-256 sums match")

function(zezazu_source_package pin prefix)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pin})
  file(STRINGS ${pin} _lines REGEX "^(package|version|release|sha256)[ \t]")
  set(_package "")
  set(_version "")
  set(_names "")
  set(_sums "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "[ \t]+" ";" _fields "${_line}")
    list(GET _fields 0 _key)
    list(GET _fields 1 _value)
    if(_key STREQUAL "package")
      set(_package ${_value})
    elseif(_key STREQUAL "version")
      set(_version ${_value})
    elseif(_key STREQUAL "sha256")
      list(LENGTH _fields _count)
      if(NOT _count EQUAL 3 OR NOT _value MATCHES "^[0-9a-f]+$")
        message(FATAL_ERROR "${pin}: a sha256 line is \"SUM FILE\": ${_line}")
      endif()
      list(GET _fields 2 _name)
      list(APPEND _names ${_name})
      list(APPEND _sums ${_value})
    endif()
  endforeach()
  if(NOT _package OR NOT _version OR NOT _names)
    message(FATAL_ERROR "${pin} lacks a package, version or sha256 line")
  endif()

  # Checks every file; fetches once when any is missing or wrong.
  set(_files "")
  foreach(_attempt fetch check)
    set(_files "")
    set(_bad "")
    list(LENGTH _names _count)
    math(EXPR _last "${_count} - 1")
    foreach(_index RANGE ${_last})
      list(GET _names ${_index} _name)
      list(GET _sums ${_index} _sum)
      set(_file ${ZEZAZU_SOURCE_CACHE}/${_name})
      set(_hash "")
      if(EXISTS ${_file})
        file(SHA256 ${_file} _hash)
      endif()
      if(NOT _hash STREQUAL _sum)
        list(APPEND _bad "${_name} (SHA-256 ${_sum})")
      endif()
      list(APPEND _files ${_file})
    endforeach()
    if(NOT _bad)
      break()
    endif()
    if(_attempt STREQUAL "check")
      list(JOIN _bad ", " _bad)
      message(FATAL_ERROR "${_package} ${_version}: still wrong after fetching: ${_bad}")
    endif()
    message(STATUS "${_package}: fetching ${_version}")
    execute_process(
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-source-package.sh ${pin} ${ZEZAZU_SOURCE_CACHE}
      RESULT_VARIABLE _fetched)
    if(NOT _fetched EQUAL 0)
      message(FATAL_ERROR "${_package} ${_version} could not be fetched (above: what to do).  "
        "Put its files into ZEZAZU_SOURCE_CACHE (${ZEZAZU_SOURCE_CACHE}), or change ${pin} "
        "to a revision that Debian offers; no other revision is used in its place.")
    endif()
  endforeach()

  string(REGEX REPLACE "^[0-9]+:" "" _upstream ${_version})
  string(REGEX REPLACE "-[^-]*$" "" _upstream ${_upstream})
  set(${prefix}_PACKAGE ${_package} PARENT_SCOPE)
  set(${prefix}_VERSION ${_version} PARENT_SCOPE)
  set(${prefix}_UPSTREAM_VERSION ${_upstream} PARENT_SCOPE)
  set(${prefix}_FILES ${_files} PARENT_SCOPE)
endfunction()
