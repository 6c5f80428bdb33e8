#include "launcher/text/utf8.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(Utf8, ValidityAndReplacement) {
  static const struct {
    const char* name;
    std::string input;
    bool valid;
    std::string replaced;
  } kCases[] = {
      {"ascii", "abc", true, "abc"},
      {"two bytes", "\xC3\xA9", true, "\xC3\xA9"},
      {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", false, "a\xEF\xBF\xBDz"},
      {"overlong", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated is one replacement", "\xE2\x82z", false, "\xEF\xBF\xBDz"},
      {"truncated at end", "x\xF0\x9F\x98", false, "x\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"invalid lead", "\xFF", false, "\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.name;
    EXPECT_EQ(replace_invalid_utf8(c.input), c.replaced) << c.name;
  }
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace launcher
