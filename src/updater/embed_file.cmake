# Writes OUTPUT, a C++ source that defines `std::string_view NAMESPACE::FUNCTION()`
# returning the bytes of INPUT, or no bytes when INPUT is empty. Run with cmake -P at
# build time.
set(content "")
if(NOT INPUT STREQUAL "")
  file(READ "${INPUT}" content HEX)
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from \"${INPUT}\".\n"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n"
  "namespace {\n"
  "// A trailing zero keeps the array non-empty for an empty file.\n"
  "constexpr unsigned char kBytes[] = {${bytes}0};\n"
  "}  // namespace\n\n"
  "std::string_view ${FUNCTION}() {\n"
  "    return {reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1};\n"
  "}\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
