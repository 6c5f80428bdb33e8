/*
 * Holds one current tag, "a1-7", against headers that name it and near misses.
 */
#include "launcher/http/entity_tag.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

// Items are compared whole and by case: "a1-7"x has one character too many, and "A1-7" differs in
// a letter. Empty items, as in ",", match nothing.
TEST(IfNoneMatch, CoversTheCurrentTagOnly) {
  static const struct {
    const char* header;
    bool covers;
  } kCases[] = {
      {R"("a1-7")", true},
      {R"(W/"a1-7")", true},
      {R"("zz", "a1-7")", true},
      {R"(  "zz" ,W/"a1-7"  )", true},
      {"*", true},
      {" * ", true},
      {R"("a1-6")", false},
      {"a1-7", false},  // a tag without its quotes is no tag
      {R"("a1-7)", false},
      {R"("A1-7")", false},
      {R"(w/"a1-7")", false},
      {"", false},
      {",", false},
      {R"("a1-7"x)", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(if_none_match_covers(c.header, R"("a1-7")"), c.covers) << c.header;
  }
}

}  // namespace
}  // namespace launcher
