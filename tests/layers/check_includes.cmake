# SPDX-License-Identifier: Zlib
# Compiles one-line probe files (#include "HEADER") with the include folders
# and definitions a target compiles its own sources with, and checks which
# headers it sees: the layers' rule is that a layer sees the headers of the
# layers beneath it and none above, and that the tool, the benchmarks, the
# fuzz harnesses and a host see the public headers (and the few named for
# them) only.  A refused header must fail as not found; a seen one must
# compile, which shows that the probe itself works.  With SOURCES (folders
# under ROOT), also refuses a quoted include that climbs out of its folder
# ("../"), which the include folders cannot stop.
#
#   cmake -DCOMPILER=c++ -DFLAGS=FILE -DSEES=a.h;b.h -DREFUSES=c.h;d.h
#         -DWORK=DIR [-DROOT=DIR -DSOURCES=x;y] -P check_includes.cmake
# FLAGS is a file setting INCLUDES and DEFINES (tests/CMakeLists.txt writes
# one per target).
include(${FLAGS})
file(MAKE_DIRECTORY ${WORK})
set(arguments -std=c++17 -fsyntax-only)
foreach(dir IN LISTS INCLUDES)
  if(dir)
    list(APPEND arguments -I${dir})
  endif()
endforeach()
foreach(definition IN LISTS DEFINES)
  if(definition)
    list(APPEND arguments -D${definition})
  endif()
endforeach()

set(failures 0)
function(probe header expect)
  string(MAKE_C_IDENTIFIER ${header} name)
  set(file ${WORK}/probe_${name}.cpp)
  file(WRITE ${file} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} ${arguments} ${file}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect STREQUAL "sees" AND NOT status EQUAL 0)
    message("FAIL  ${header} should compile here:\n${output}")
    math(EXPR failures "${failures} + 1")
  elseif(expect STREQUAL "refuses" AND status EQUAL 0)
    message("FAIL  ${header} compiles here: a back-include or a private header")
    math(EXPR failures "${failures} + 1")
  elseif(expect STREQUAL "refuses" AND NOT output MATCHES "${header}: No such file|'${header}' file not found")
    message("FAIL  ${header} fails, but not as a header not found:\n${output}")
    math(EXPR failures "${failures} + 1")
  else()
    message("ok    ${expect} ${header}")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

foreach(header IN LISTS SEES)
  probe(${header} sees)
endforeach()
foreach(header IN LISTS REFUSES)
  probe(${header} refuses)
endforeach()

if(SOURCES)
  set(files "")
  foreach(dir IN LISTS SOURCES)
    file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.c ${ROOT}/${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  foreach(file IN LISTS files)
    # The one header that reaches into the filter, made for the benchmarks.
    if(file STREQUAL "filter/forbench/bench_internals.h")
      continue()
    endif()
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
    foreach(line IN LISTS lines)
      message("FAIL  ${file}: ${line}: an include that climbs out of its folder")
      math(EXPR failures "${failures} + 1")
    endforeach()
  endforeach()
  list(LENGTH files count)
  message("ok    ${count} files without an include out of their folder")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} failures")
endif()
