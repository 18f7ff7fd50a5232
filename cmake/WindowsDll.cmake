# SPDX-License-Identifier: Zlib
# zezazu32.dll, 32-bit or 64-bit: the export directory comes from
# filter/zezazu32.def, or filter/zezazu32-x86_64.def for x86-64 (module name,
# ordinals, undecorated names; the 32-bit one maps each name onto its
# __stdcall symbol); libgcc and libstdc++ are linked statically, so that the
# DLL imports from system DLLs only.
set_target_properties(zezazu32 PROPERTIES
  PREFIX ""
  OUTPUT_NAME zezazu32
  IMPORT_PREFIX ""
  IMPORT_SUFFIX ".lib")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  target_sources(zezazu32 PRIVATE ${PROJECT_SOURCE_DIR}/filter/zezazu32-x86_64.def)
else()
  target_sources(zezazu32 PRIVATE ${PROJECT_SOURCE_DIR}/filter/zezazu32.def)
endif()
target_link_options(zezazu32 PRIVATE
  -static-libgcc -static-libstdc++
  -Wl,--no-undefined)
