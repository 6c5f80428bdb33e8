# Usage: cmake -DINPUT=panel.html -DOUTPUT=panel_page.cpp -P embed_page.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")

# Every byte is now "0x" and two hex digits; a first digit of 8..f marks a
# byte >= 0x80. (A pattern anchored at the start of the hex text would
# recurse once per byte in CMake's matcher and overflow its stack.)
string(REGEX MATCH "0x[89a-f]." non_ascii "${bytes}")
if(non_ascii)
  string(FIND "${bytes}" "${non_ascii}," position)
  math(EXPR offset "${position} / 5")
  message(FATAL_ERROR "${INPUT}: non-ASCII byte at offset ${offset}; "
                      "write the character as an HTML character reference")
endif()

math(EXPR size "${hex_length} / 2")
file(WRITE "${OUTPUT}" "// Generated from panel.html; do not edit.\n"
  "#include <string_view>\n"
  "namespace launcher {\n"
  "namespace {\n"
  "constexpr char kPanelPage[] = {${bytes}0};\n"
  "}  // namespace\n"
  "std::string_view panel_page_text() { return {kPanelPage, ${size}}; }\n"
  "}  // namespace launcher\n")
