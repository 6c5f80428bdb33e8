/*
 * Checks, case by case, how donor values turn into coins, how the account name is read and which
 * totals are found for it. The first test hands parsed JSON straight to whole_coins; the other two
 * write small files into a temporary folder and read them back through the public functions. Each
 * of those cases gets a folder of its own, so a file left out is really absent and not left over
 * from the case before.
 */
#include "launcher/analytics/vip_donors.h"

#include <gtest/gtest.h>

#include "launcher/sqlite_reading/test_database.h"

namespace launcher {
namespace {

// Put before a donor file to make its strict read fail. The settings case below spells out the
// same three bytes and expects them to be skipped.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Keeps "worth 0" apart from "no value": an empty text gives 0, but a text of blanks alone gives
// nothing. Blanks may surround a number, so "  +40 " is 40, while "4 0" is refused.
TEST(WholeCoins, ConvertsDonorValues) {
  static const struct {
    const char* name;
    const char* json;
    std::optional<std::int64_t> expected;
  } kCases[] = {
      {"whole number", "250", 250},
      {"negative", "-3", -3},
      {"fraction cut toward zero", "12.9", 12},
      {"negative fraction cut toward zero", "-3.7", -3},
      {"text number", R"("40")", 40},
      {"text with sign and blanks", R"("  +40 ")", 40},
      {"negative text", R"("-5")", -5},
      {"null", "null", 0},
      {"false", "false", 0},
      {"true", "true", 1},
      {"empty text", R"("")", 0},
      {"empty list", "[]", 0},
      {"empty object", "{}", 0},
      {"text fraction", R"("12.5")", std::nullopt},
      {"text without number", R"("beaucoup")", std::nullopt},
      {"blank text", R"("  ")", std::nullopt},
      {"two signs", R"("+-3")", std::nullopt},
      {"digits split by a blank", R"("4 0")", std::nullopt},
      {"list", "[1]", std::nullopt},
      {"object", R"({"a": 1})", std::nullopt},
      {"number beyond 64 bits", "1e300", std::nullopt},
      {"unsigned beyond 64 bits", "18446744073709551615", std::nullopt},
      {"text beyond 64 bits", R"("99999999999999999999")", std::nullopt},
  };
  // The parser picks the number type, so the cases reach different branches: -3 is a signed
  // integer, 250 an unsigned one, 12.9 and 1e300 are reals. 18446744073709551615 still fits the
  // unsigned type but not the signed 64-bit result.
  for (const auto& c : kCases) EXPECT_EQ(whole_coins(Json::parse(c.json)), c.expected) << c.name;
}

// Writes the bot's two files; nullptr leaves a file out.
void with_files(const TempWorkdir& dir, const char* settings, const std::string* donors) {
  // A null pointer and an empty text differ: the first leaves no file at all, the second would
  // make an empty one.
  if (settings != nullptr) dir.write(BOT_SETTINGS_FILE, settings);
  if (donors != nullptr) dir.write(VIP_DONORS_FILE, *donors);
}

// Every way of failing must end in the same empty text, so a caller cannot tell a missing file
// from a broken one. In the trimmed case the "\n" stands in a raw string, so it is a JSON escape
// and becomes a line feed only when parsed. The "not json" case lacks its closing brace, and the
// byte FF occurs nowhere in valid UTF-8.
TEST(CurrentAccount, ReadsTheBotSettings) {
  static const struct {
    const char* name;
    const char* settings;  // nullptr: no file
    std::string expected;
  } kCases[] = {
      {"no file", nullptr, ""},
      {"plain", R"({"tiktok_username": "talvik"})", "talvik"},
      {"trimmed and lower case", R"({"x": 1, "tiktok_username": "  TalVik_42 \n"})", "talvik_42"},
      {"byte-order mark skipped", "\xEF\xBB\xBF{\"tiktok_username\": \"Talvik\"}", "talvik"},
      {"whole number gives digits", R"({"tiktok_username": 12345})", "12345"},
      {"null", R"({"tiktok_username": null})", ""},
      {"missing", R"({"other": "talvik"})", ""},
      {"list is no account", R"({"tiktok_username": ["talvik"]})", ""},
      {"top level list", R"([{"tiktok_username": "talvik"}])", ""},
      {"not json", R"({"tiktok_username": "talvik")", ""},
      {"not utf-8", "{\"tiktok_username\": \"tal\xFFvik\"}", ""},
  };
  for (const auto& c : kCases) {
    TempWorkdir dir;
    // No donor file is written, as the account must come from the settings alone.
    with_files(dir, c.settings, nullptr);
    EXPECT_EQ(_current_account(dir.path()), c.expected) << c.name;
  }
}

// The settings hold " Talvik ", which is looked up as "talvik"; the keys of the donor file are
// compared as they stand, so a "Talvik" key there finds nothing. VipTotals is a vector, so the
// comparison also checks the order. For a repeated donor, a=1, b=2, a=3 must give a=3 before b=2:
// first place, last value. A repeated account replaces the earlier one whole, including a bad
// value that would have emptied the result.
TEST(VipTotals, ReadsTheCurrentAccountsDonors) {
  const char* kSettings = R"({"tiktok_username": " Talvik "})";
  static const struct {
    const char* name;
    const char* settings;
    std::string donors;  // "<none>": no file
    VipTotals expected;
  } kCases[] = {
      {"file order kept",
       kSettings,
       R"({"profiles": {"other": {"x": 9}, "talvik": {"zoe": 5, "ann": 12, "bob": 5}}})",
       {{"zoe", 5}, {"ann", 12}, {"bob", 5}}},
      {"values converted",
       kSettings,
       R"({"profiles": {"talvik": {"a": 12.9, "b": "40", "c": null, "d": true}}})",
       {{"a", 12}, {"b", 40}, {"c", 0}, {"d", 1}}},
      {"names differing in case are two donors",
       kSettings,
       R"({"profiles": {"talvik": {"Ann": 1, "ann": 2, " ann": 3}}})",
       {{"Ann", 1}, {"ann", 2}, {" ann", 3}}},
      {"one value without a number empties all",
       kSettings,
       R"({"profiles": {"talvik": {"a": 5, "b": "beaucoup"}}})",
       {}},
      {"byte-order mark fails the strict read",
       kSettings,
       std::string(kBom) + R"({"profiles": {"talvik": {"a": 5}}})",
       {}},
      {"account key with capitals never matches",
       kSettings,
       R"({"profiles": {"Talvik": {"a": 5}}})",
       {}},
      {"account member is a list", kSettings, R"({"profiles": {"talvik": [["a", 5]]}})", {}},
      {"profiles is a list", kSettings, R"({"profiles": [{"talvik": {"a": 5}}]})", {}},
      {"no profiles", kSettings, R"({"talvik": {"a": 5}})", {}},
      {"top level list", kSettings, R"([1, 2])", {}},
      {"half-written file", kSettings, R"({"profiles": {"talvik": {"a": 5)", {}},
      {"no donor file", kSettings, "<none>", {}},
      {"no settings looks up the empty key",
       nullptr,
       R"({"profiles": {"": {"a": 5}}})",
       {{"a", 5}}},
      {"no settings, no empty key", nullptr, R"({"profiles": {"talvik": {"a": 5}}})", {}},
      {"repeated donor keeps its place and takes the last value",
       kSettings,
       R"({"profiles": {"talvik": {"a": 1, "b": 2, "a": 3}}})",
       {{"a", 3}, {"b", 2}}},
      {"a bad value overwritten by a good one",
       kSettings,
       R"({"profiles": {"talvik": {"a": "x", "a": 4}}})",
       {{"a", 4}}},
      {"repeated account: the last one counts",
       kSettings,
       R"({"profiles": {"talvik": {"a": 1, "z": "bad"}, "x": {}, "talvik": {"b": 2}}})",
       {{"b", 2}}},
      {"repeated account after a list",
       kSettings,
       R"({"profiles": {"talvik": [1], "talvik": {"b": 2}}})",
       {{"b", 2}}},
      {"repeated profiles: the last one counts",
       kSettings,
       R"({"profiles": {"talvik": {"a": 1}}, "profiles": {"talvik": {"c": 5}}})",
       {{"c", 5}}},
      {"last profiles no object",
       kSettings,
       R"({"profiles": {"talvik": {"a": 1}}, "profiles": 5})",
       {}},
      {"profiles inside another member is not the list",
       kSettings,
       R"({"x": {"profiles": {"talvik": {"a": 1}}}, "y": [{"profiles": 1}]})",
       {}},
      {"other members of any depth are ignored",
       kSettings,
       R"({"x": [[[{"talvik": {"a": 9}}]]], "profiles": {"o": {"talvik": 1}, "talvik": {"a": 1}}})",
       {{"a", 1}}},
      {"empty list and object give 0, others fail",
       kSettings,
       R"({"profiles": {"talvik": {"a": [], "b": {}}}})",
       {{"a", 0}, {"b", 0}}},
      {"nested value fails", kSettings, R"({"profiles": {"talvik": {"a": [[]]}}})", {}},
      {"nested object fails", kSettings, R"({"profiles": {"talvik": {"a": {"b": {}}}}})", {}},
  };
  for (const auto& c : kCases) {
    TempWorkdir dir;
    with_files(dir, c.settings, c.donors == "<none>" ? nullptr : &c.donors);
    // Without settings the account is the empty text, which is still looked up as a key; a profile
    // named "" therefore matches.
    EXPECT_EQ(_vip_totals(dir.path()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace launcher
