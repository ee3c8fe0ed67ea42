# vl_asset_table(<target> FUNCTION <name> OUTPUT <file.cpp> INPUTS <dir>...)
#
# Generates the embedded asset table from the first of INPUTS that holds index.html (else the
# last) and compiles it into <target>. The generator writes a depfile naming every file and folder
# it read, so changing, adding or removing a page regenerates the table on the next build.
# The generator target itself is defined in tools/CMakeLists.txt; the names resolve when the build
# is generated, so this may run before that file is read.
# 11, the densest, costs about three seconds of the build for 5% less (32 kB) than 9.
set(VELLORA_ASSET_BROTLI_QUALITY 11 CACHE STRING "Brotli quality (0-11) of the embedded web assets")

function(vl_asset_table target)
  cmake_parse_arguments(A "" "FUNCTION;OUTPUT" "INPUTS" ${ARGN})
  set(_args --output ${A_OUTPUT} --function ${A_FUNCTION} --depfile ${A_OUTPUT}.d
            --quality ${VELLORA_ASSET_BROTLI_QUALITY})
  foreach(_in IN LISTS A_INPUTS)
    list(APPEND _args --input ${_in})
  endforeach()
  add_custom_command(
    OUTPUT ${A_OUTPUT}
    COMMAND vellora-assetgen ${_args}
    DEPENDS vellora-assetgen
    DEPFILE ${A_OUTPUT}.d
    COMMENT "Generating the embedded asset table ${A_FUNCTION}"
    VERBATIM)
  target_sources(${target} PRIVATE ${A_OUTPUT})
endfunction()
