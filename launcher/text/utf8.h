// UTF-8 decoding shared by the HTTP service, the JSON writer and the output
// readers. Pure functions; safe from any thread.
#ifndef LAUNCHER_TEXT_UTF8_H_
#define LAUNCHER_TEXT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace launcher {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedCodePoint {
  char32_t code_point;  // U+FFFD when invalid
  std::size_t length;   // bytes consumed, at least 1
  bool valid;
};

// Decodes the code point starting at `pos` (< text.size()). An invalid
// sequence consumes its maximal ill-formed prefix, so that one replacement
// stands for it, as the Unicode standard recommends.
DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Every ill-formed sequence becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// Every ill-formed sequence removed.
std::string drop_invalid_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// White space as Unicode counts it (ASCII blanks, NEL, NBSP, the U+2000
// spaces, the line and paragraph separators...).
bool is_white_space(char32_t code_point);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace launcher

#endif  // LAUNCHER_TEXT_UTF8_H_
