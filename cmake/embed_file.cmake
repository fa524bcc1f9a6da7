# Builds a file into the executable: at build time the file becomes a C++ source that defines
# `quorvel::embedded::<symbol>` (the bytes, NUL-terminated) and `<symbol>_size` (the length without it).
#
#   quorvel_embed_file(<target> <input file> <symbol> [<more input files>...])
#
# More input files are appended to the first, in order, as one embedded file.
#
# Run as a script (cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P embed_file.cmake) it writes the source.

if(CMAKE_SCRIPT_MODE_FILE)
  # INPUT names the files separated by "|".
  string(REPLACE "|" ";" inputs "${INPUT}")
  set(hex "")
  foreach(input IN LISTS inputs)
    file(READ "${input}" part HEX)
    string(APPEND hex "${part}")
  endforeach()
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}; do not edit.\n"
    "#include <cstddef>\n\n"
    "namespace quorvel::embedded {\n"
    "extern const unsigned char ${SYMBOL}[] = {\n${bytes}0x00};\n"
    "extern const std::size_t ${SYMBOL}_size = ${size};\n"
    "}  // namespace quorvel::embedded\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

function(quorvel_embed_file target input symbol)
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  set(inputs "${input}" ${ARGN})
  list(JOIN inputs "|" joined)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/embedded"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${joined}" "-DOUTPUT=${output}" "-DSYMBOL=${symbol}"
            -P "${script}"
    DEPENDS ${inputs} "${script}"
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
