/*
 * Runs each input through the validity check and both repairs, so the three must agree on where a
 * bad sequence begins and ends. Encoding and trimming have their own tests, with code points of
 * one to four bytes.
 */
#include "launcher/text/utf8.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(Utf8, ValidityAndReplacement) {
  // The number of replacements shows how much each bad sequence consumes. A surrogate's second
  // byte A0 is above the 9F allowed after ED, so its three bytes fail one by one; E2 82 is a good
  // beginning cut short and gives one. The sixteen ASCII digits and letters fill two whole words,
  // which leaves FF to the byte-wise loop.
  const struct {
    const char* name;
    std::string input;
    bool valid;
    std::string replaced;
    std::string dropped;
  } kCases[] = {
      {"ascii", "abc", true, "abc", "abc"},
      {"long ascii then bad byte", "0123456789abcdef\xFF", false, "0123456789abcdef\xEF\xBF\xBD",
       "0123456789abcdef"},
      {"two bytes", "\xC3\xA9", true, "\xC3\xA9", "\xC3\xA9"},
      {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", false, "a\xEF\xBF\xBDz", "az"},
      {"overlong", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      {"truncated is one replacement", "\xE2\x82z", false, "\xEF\xBF\xBDz", "z"},
      {"truncated at end", "x\xF0\x9F\x98", false, "x\xEF\xBF\xBD", "x"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      {"invalid lead", "\xFF", false, "\xEF\xBF\xBD", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.name;
    EXPECT_EQ(replace_invalid_utf8(c.input), c.replaced) << c.name;
    EXPECT_EQ(drop_invalid_utf8(c.input), c.dropped) << c.name;
  }
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf8, TrimWhiteSpace) {
  // The second case has NBSP and U+3000 in front and U+2028 behind; its inner blank must stay.
  static const struct {
    const char* text;
    const char* trimmed;
  } kCases[] = {
      {"  say hi \t\r\n", "say hi"}, {"\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8", "x y"},
      {"   ", ""},                     {"", ""},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : kCases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace launcher
