# SPDX-License-Identifier: Zlib
# One patch applied to an unpacked source tree, for the dependencies built
# from source (cmake/BundledLibpng.cmake, cmake/BundledZlibng.cmake).
#
#   zezazu_apply_patch(<who> <source dir> <patch file> <failure text>)
#
# applies the patch with `patch -p1 -N` in the source folder; the configure
# step stops with "<who>: <failure text>" when it does not apply, and with
# "<who>: the patch program is needed ..." when there is no patch program.

function(zezazu_apply_patch who source patch failure)
  find_program(ZEZAZU_PATCH patch)
  if(NOT ZEZAZU_PATCH)
    message(FATAL_ERROR "${who}: the patch program is needed (Debian package patch)")
  endif()
  execute_process(COMMAND ${ZEZAZU_PATCH} -p1 -N -s -i ${patch}
    WORKING_DIRECTORY ${source} RESULT_VARIABLE _applied)
  if(NOT _applied EQUAL 0)
    message(FATAL_ERROR "${who}: ${failure}")
  endif()
endfunction()
