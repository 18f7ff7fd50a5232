# zezazu32.dll: the export directory comes from filter/zezazu32.def (module
# name, ordinals, undecorated names); libgcc and libstdc++ are linked
# statically, so that the DLL imports from system DLLs only.
set_target_properties(zezazu32 PROPERTIES
  PREFIX ""
  OUTPUT_NAME zezazu32
  IMPORT_PREFIX ""
  IMPORT_SUFFIX ".lib")
target_sources(zezazu32 PRIVATE ${PROJECT_SOURCE_DIR}/filter/zezazu32.def)
target_link_options(zezazu32 PRIVATE
  -static-libgcc -static-libstdc++
  -Wl,--no-undefined)
