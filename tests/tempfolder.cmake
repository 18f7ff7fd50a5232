# SPDX-License-Identifier: Zlib
# The suite's own temporary folder: MODE=prepare makes FOLDER empty (what an
# interrupted run left is removed), MODE=check fails when anything is left
# in it, names what, and removes it so that the next run starts clean.
# Modes are restored first: a test may have left a folder closed to its
# owner, which an ordinary user could not remove otherwise.
cmake_minimum_required(VERSION 3.20)
function(empty_folder)
  if(EXISTS "${FOLDER}")
    execute_process(COMMAND chmod -R u+rwx "${FOLDER}" RESULT_VARIABLE ignored ERROR_QUIET)
    file(REMOVE_RECURSE "${FOLDER}")
  endif()
  if(EXISTS "${FOLDER}")
    message(FATAL_ERROR "cannot empty ${FOLDER}")
  endif()
endfunction()

if(MODE STREQUAL "prepare")
  empty_folder()
  file(MAKE_DIRECTORY "${FOLDER}")
elseif(MODE STREQUAL "check")
  file(GLOB left LIST_DIRECTORIES true RELATIVE "${FOLDER}" "${FOLDER}/*" "${FOLDER}/.*")
  empty_folder()
  file(MAKE_DIRECTORY "${FOLDER}")
  if(left)
    list(JOIN left ", " names)
    message(FATAL_ERROR "the tests left in their temporary folder ${FOLDER}: ${names}")
  endif()
  message(STATUS "the tests' temporary folder is empty")
else()
  message(FATAL_ERROR "MODE is prepare or check")
endif()
