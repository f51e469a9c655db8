# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> [-DHEADER=<include>] -P EmbedBytes.cmake
# Writes a C++ source that holds the bytes of INPUT (none when INPUT is empty) as
#   std::span<const std::uint8_t> korvalin::<SYMBOL>()
# so that a file made at build time travels inside the program.
set(bytes "")
if(INPUT)
  file(READ "${INPUT}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
endif()
if(bytes STREQUAL "")
  set(body "    return {};")
else()
  set(body "    static constexpr std::uint8_t bytes[] = {\n    ${bytes}\n    };\n    return bytes;")
endif()
set(include_line "")
if(HEADER)
  set(include_line "#include \"${HEADER}\"\n")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Made by cmake/EmbedBytes.cmake from ${INPUT}; do not edit.\n${include_line}\n#include <cstdint>\n#include <span>\n\nnamespace korvalin {\n\nstd::span<const std::uint8_t> ${SYMBOL}()\n{\n${body}\n}\n\n} // namespace korvalin\n")
# Unchanged bytes leave the source's time stamp alone: nothing recompiles.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
