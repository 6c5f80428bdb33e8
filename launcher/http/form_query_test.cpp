/*
 * Runs whole request targets through query_name, which covers the cutting, splitting and decoding
 * together, then checks the field list on its own.
 */
#include "launcher/http/form_query.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

// The key is decoded before it is compared: "n%61me" is "name", while "name+" ends in a space and
// misses. %E2%82 is the start of a three-byte character and becomes a single U+FFFD.
TEST(FormQuery, ViewerNameOfATarget) {
  // One expected value is written as two adjacent literals because "\xBDa" would read the "a" as
  // another hex digit.
  static const struct {
    const char* name;
    const char* target;
    std::string viewer;
  } kCases[] = {
      {"plus is a space", "/api/profile?name=Bob+Smith", "Bob Smith"},
      {"percent bytes as utf-8", "/api/profile?name=%C3%A9", "\xC3\xA9"},
      {"lower-case hex", "/api/profile?name=%c3%a9", "\xC3\xA9"},
      {"empty value skipped", "/api/profile?name=&name=b", "b"},
      {"first field wins", "/api/profile?name=a&name=b", "a"},
      {"no name field", "/api/profile?x=1", ""},
      {"no query", "/api/profile", ""},
      {"empty query", "/api/profile?", ""},
      {"field without equals skipped", "/api/profile?name&name=c", "c"},
      {"value keeps later equals", "/api/profile?name=a=b", "a=b"},
      {"key is decoded", "/api/profile?n%61me=d", "d"},
      {"key must match exactly", "/api/profile?Name=x&name+=y", ""},
      {"lone percent stays", "/api/profile?name=100%", "100%"},
      {"percent with one hex digit stays", "/api/profile?name=%4", "%4"},
      {"percent with bad hex stays", "/api/profile?name=%zz1", "%zz1"},
      {"invalid utf-8 replaced", "/api/profile?name=%FFa", "\xEF\xBF\xBD" "a"},
      {"truncated sequence replaced once", "/api/profile?name=%E2%82", "\xEF\xBF\xBD"},
      {"encoded ampersand and plus", "/api/profile?name=a%26b%2Bc", "a&b+c"},
      {"spaces kept untrimmed", "/api/profile?name=+x+", " x "},
      {"second question mark is data", "/api/profile?name=a?b", "a?b"},
      {"semicolon is not a separator", "/api/profile?name=a;b", "a;b"},
  };
  for (const auto& c : kCases) EXPECT_EQ(query_name(c.target), c.viewer) << c.name;
}

TEST(FormQuery, KeepsFieldOrder) {
  // Four pieces give two fields: the empty one between the ampersands has no "=", and "c=" has no
  // value.
  auto fields = decode_form_query("b=2&a=1&&c=");
  // The size must hold before the fields are indexed.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"b", "2"}));
  EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"a", "1"}));
}

}  // namespace
}  // namespace launcher
