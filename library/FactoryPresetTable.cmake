# Writes the factory table: every file under FACTORY_DIR becomes one row of
# orl::kFactoryPresets in OUTPUT, its bytes written as hex escapes so that the
# text is embedded exactly, whatever it holds.
#   cmake -DFACTORY_DIR=<folder> -DOUTPUT=<file.cpp> -P FactoryPresetTable.cmake
cmake_minimum_required(VERSION 3.21)

if(NOT FACTORY_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "FactoryPresetTable.cmake needs FACTORY_DIR and OUTPUT")
endif()

# Bytes as a C string literal of "\xNN" escapes, 32 bytes a line. Every byte is
# escaped, so no escape can run into the text after it.
function(orl_escape_bytes hex out)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  string(REPEAT "\\\\x.." 32 line)
  string(REGEX REPLACE "(${line})" "\\1\"\n    \"" escaped "${escaped}")
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${FACTORY_DIR}" "${FACTORY_DIR}/*")
list(SORT files)
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "No factory files in ${FACTORY_DIR}")
endif()

set(body "// Generated from library/factory by library/FactoryPresetTable.cmake; do not edit.\n")
string(APPEND body "#include \"library/FactoryPresetTable.h\"\n\n#include <iterator>\n\nnamespace orl {\n\nnamespace {\n\n")
set(rows "")
set(index 0)
foreach(rel IN LISTS files)
  # One or two folders, then a file name ending in .olp or .olm.
  if(NOT rel MATCHES "^[^/]+/([^/]+/)?[^/]+\\.(olp|olm)$")
    message(FATAL_ERROR "Factory file ${rel}: must be one or two folders deep and end in .olp or .olm")
  endif()
  # The path is written as it stands, in a string literal and a comment line.
  if(rel MATCHES "[\r\n\t\"\\\\]")
    message(FATAL_ERROR "Factory file ${rel}: quotes, backslashes and line breaks are not allowed in its path")
  endif()
  file(READ "${FACTORY_DIR}/${rel}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  if(hexLength EQUAL 0)
    message(FATAL_ERROR "Factory file ${rel} is empty")
  endif()
  orl_escape_bytes("${hex}" text)
  # The row's text is a C string: a zero byte inside would cut it short.
  if(text MATCHES "\\\\x00")
    message(FATAL_ERROR "Factory file ${rel} holds a zero byte")
  endif()
  string(APPEND body "// ${rel}\nconst char kText${index}[] =\n    ${text};\n\n")
  string(APPEND rows "    {\"${rel}\", kText${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()

string(APPEND body "} // namespace\n\nconst FactoryPresetFile kFactoryPresets[] = {\n${rows}};\n\n")
string(APPEND body "const std::size_t kFactoryPresetCount = std::size(kFactoryPresets);\n\n} // namespace orl\n")

# Rewritten only when it changes, so that an unchanged library compiles nothing.
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
