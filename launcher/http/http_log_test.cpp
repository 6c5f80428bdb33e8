/*
 * Checks how text is escaped for a log line: the cases expect bytes outside printable ASCII as
 * \xNN, a backslash doubled, and dots after text cut at the limit.
 */
#include "launcher/http/http_log.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(HttpLog, PrintableTextForATerminal) {
  static const struct {
    const char* name;
    // A view, so that the NUL case can give its length of 3; a plain pointer would end there.
    std::string_view text;
    std::size_t limit;
    const char* printed;
  } kCases[] = {
      {"plain", "bad Content-Length '12x'", 200, "bad Content-Length '12x'"},
      {"terminal escape", "\x1b[2J\x1b]0;title\x07", 200, "\\x1b[2J\\x1b]0;title\\x07"},
      {"line ends", "a\r\nb", 200, "a\\x0d\\x0ab"},
      {"backslash doubled", "a\\x1b", 200, "a\\\\x1b"},
      {"utf-8 and c1 bytes", "\xC3\xA9\xC2\x9B", 200, "\\xc3\\xa9\\xc2\\x9b"},
      {"nul and del", std::string_view("a\0\x7F", 3), 200, "a\\x00\\x7f"},
      {"cut at the limit", "abcdef", 4, "abcd..."},
  };
  for (const auto& c : kCases) EXPECT_EQ(printable(c.text, c.limit), c.printed) << c.name;
}

}  // namespace
}  // namespace launcher
