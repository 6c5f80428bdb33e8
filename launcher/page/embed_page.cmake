# Usage: cmake -DINPUT=panel.html -DOUTPUT=panel_page.cpp -P embed_page.cmake
# INPUT is the joined page, whose bytes join_page.cmake has checked as ASCII.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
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
