/*
 * Tests the ASCII helpers at the edges of their ranges, where a comparison off by one would show.
 */
#include "launcher/text/ascii.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(Ascii, CaseInsensitiveEqualityTouchesAsciiLettersOnly) {
  static const struct {
    std::string_view a, b;
    bool equal;
  } kCases[] = {
      {"Content-Length", "content-length", true},
      {"LOCALHOST:8090", "localhost:8090", true},
      {"", "", true},
      {"abc", "abcd", false},
      // '[' and '{' sit 32 apart from letters' neighbours: only A-Z fold.
      {"[", "{", false},
      {"@", "`", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: UTF-8 bytes compare exactly
  };
  for (const auto& c : kCases) EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Ascii, TrimBlanksTakesSpacesAndTabsOnly) {
  EXPECT_EQ(trim_blanks(" \t 12 \t"), "12");
  EXPECT_EQ(trim_blanks("a b"), "a b");
  EXPECT_EQ(trim_blanks(" \t "), "");
  // Line breaks are not blanks here, so they also shield the text between them.
  EXPECT_EQ(trim_blanks("\r12\n"), "\r12\n");
}

TEST(Ascii, HexDigitsBothWays) {
  for (unsigned value = 0; value < 16; ++value) {
    EXPECT_EQ(hex_value(hex_digit(value)), static_cast<int>(value));
  }
  EXPECT_EQ(hex_value('F'), 15);
  // Most of these sit right beside a digit range: '/' and ':' around 0-9, '@' before 'A', '`'
  // before 'a', and both letters g after f.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(hex_value(c), -1) << c;
}

}  // namespace
}  // namespace launcher
