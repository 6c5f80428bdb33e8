/*
 * Checks the JSON writer by exact text: a table of values goes through to_json_text, and the
 * result must match character for character. Strings, numbers and nested containers each have a
 * test, and NaN and infinity must throw. The last test builds a value far deeper than a request
 * body may be, to show that writing it does not depend on the call stack.
 */
#include "launcher/text/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace launcher {
namespace {

TEST(JsonText, Strings) {
  static const struct {
    const char* name;
    // A std::string rather than a C string, because the control character case starts with a NUL
    // byte and passes its length of 3.
    std::string text;
    std::string json;
  } kCases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control characters", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"del", "\x7f", R"("\u007f")"},
      {"slash stays", "a/b", R"("a/b")"},
      {"e acute", "\xC3\xA9", R"("\u00e9")"},
      {"lower-case hex", "\xE2\x82\xAC", R"("\u20ac")"},
      {"surrogate pair", "\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
      {"invalid byte replaced", "a\xFFz", R"("a\ufffdz")"},
  };
  for (const auto& c : kCases) EXPECT_EQ(to_json_text(Json(c.text)), c.json) << c.name;
}

TEST(JsonText, Numbers) {
  static const struct {
    const char* name;
    // Held as Json so that each literal keeps its own kind: 0 is an integer and prints "0", while
    // 240.0 is a double and keeps its ".0". 9007199254740993 is 2^53 + 1, which a double cannot
    // hold, so a detour through double would show.
    Json value;
    const char* json;
  } kCases[] = {
      {"zero", 0, "0"},
      {"negative integer", -42, "-42"},
      {"large integer", 9007199254740993LL, "9007199254740993"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {"uint64 max", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {"whole double keeps .0", 240.0, "240.0"},
      {"fraction", 187.3, "187.3"},
      {"tenth", 0.1, "0.1"},
      {"negative fraction", -2.5, "-2.5"},
      {"negative zero", -0.0, "-0.0"},
      {"small fixed", 0.0001, "0.0001"},
      {"tiny", 1e-7, "1e-07"},
      {"below fixed range", 0.00001234, "1.234e-05"},
      {"largest fixed", 1e15, "1000000000000000.0"},
      {"large", 1e16, "1e+16"},
      {"large with digits", 1.5e300, "1.5e+300"},
      {"shortest round trip", 0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : kCases) EXPECT_EQ(to_json_text(c.value), c.json) << c.name;
}

TEST(JsonText, StructureKeepsOrderAndSeparators) {
  Json status = {{"server", "off"}, {"tools", "off"}, {"mode", "objectif"}, {"dashboard", false}};
  EXPECT_EQ(to_json_text(status),
            R"({"server": "off", "tools": "off", "mode": "objectif", "dashboard": false})");

  Json nested;
  nested["z"] = Json::array({1, nullptr, true, Json::object(), Json::array()});
  // "z" before "a" and "y" before "b" would swap if anything sorted the keys.
  nested["a"]["\xC3\xA9t\xC3\xA9"] = {{"y", 1.0}, {"b", "x"}};
  EXPECT_EQ(to_json_text(nested),
            R"({"z": [1, null, true, {}, []], "a": {"\u00e9t\u00e9": {"y": 1.0, "b": "x"}}})");
}

TEST(JsonText, NonFiniteNumbersHaveNoForm) {
  EXPECT_THROW(to_json_text(Json(std::nan(""))), std::domain_error);
  EXPECT_THROW(to_json_text(Json(std::numeric_limits<double>::infinity())), std::domain_error);
}

TEST(JsonText, DeepValuesAreWrittenWithoutRecursion) {
  constexpr std::size_t kDepth = 200000;
  Json root = Json::array();
  Json* inner = &root;
  for (std::size_t i = 1; i < kDepth; ++i) {
    // Each pass nests an object and, under its key "k", an array, hence the second step of `i`. A
    // container gets one child only, so nothing reallocates under `inner`.
    inner->push_back(i % 2 ? Json::object() : Json::array());
    inner = &inner->back();
    if (inner->is_object()) {
      (*inner)["k"] = Json::array();
      inner = &(*inner)["k"];
      ++i;
    }
  }
  const std::string text = to_json_text(root);
  EXPECT_EQ(text.substr(0, 8), "[{\"k\": [");
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), std::count(text.begin(), text.end(), ']'));
  // Json::parse directly, since parse_request_json refuses anything deeper than kMaxJsonDepth
  // (256).
  EXPECT_EQ(to_json_text(Json::parse(text)), text);
}

}  // namespace
}  // namespace launcher
