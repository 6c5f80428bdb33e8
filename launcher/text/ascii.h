// Small ASCII helpers of the protocol and log code: letter case, blanks and
// hexadecimal digits. Pure functions; safe from any thread.
#ifndef LAUNCHER_TEXT_ASCII_H_
#define LAUNCHER_TEXT_ASCII_H_

#include <string_view>

namespace launcher {

inline constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal but for the case of ASCII letters; other bytes compare exactly.
inline constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The text without spaces and tabs at either end (HTTP's optional white space).
inline constexpr std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of a hexadecimal digit of either case; -1 for any other byte.
inline constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lower-case digit of a value from 0 to 15.
inline constexpr char hex_digit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

}  // namespace launcher

#endif  // LAUNCHER_TEXT_ASCII_H_
