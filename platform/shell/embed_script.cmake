# Turns a script file into a header with one raw string literal.
file(READ ${IN} CONTENT)
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
set(TEXT "// Generated from bridge.js; do not edit.\n#pragma once\n#include <string>\nnamespace morvink::shell {\ninline std::string bridge_script() {\n  return std::string(R\"MORVINKJS(${CONTENT})MORVINKJS\");\n}\n}  // namespace morvink::shell\n")
file(WRITE ${OUT}.tmp "${TEXT}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
