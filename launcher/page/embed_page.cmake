# Usage: cmake -DINPUT=panel.html -DOUTPUT=panel_page.cpp -P embed_page.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)

# Every byte is two hex digits; a first digit of 8..f marks a byte >= 0x80.
string(REGEX MATCH "^(..)*[89a-f]." non_ascii_prefix "${hex}")
if(non_ascii_prefix)
  string(LENGTH "${non_ascii_prefix}" end)
  math(EXPR offset "${end} / 2 - 1")
  message(FATAL_ERROR "${INPUT}: non-ASCII byte at offset ${offset}; "
                      "write the character as an HTML character reference")
endif()

string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
math(EXPR size "${hex_length} / 2")
file(WRITE "${OUTPUT}" "// Generated from panel.html; do not edit.\n"
  "#include <string_view>\n"
  "namespace launcher {\n"
  "namespace {\n"
  "constexpr char kPanelPage[] = {${bytes}0};\n"
  "}  // namespace\n"
  "std::string_view panel_page_text() { return {kPanelPage, ${size}}; }\n"
  "}  // namespace launcher\n")
