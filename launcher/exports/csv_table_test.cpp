/*
 * Pins down the exact text of single fields and then of whole files, since a spreadsheet depends
 * on every separator, quote and line end. It needs no files or database.
 */
#include "launcher/exports/csv_table.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

// The same minus sign is treated by type: the text "-5" becomes "'-5", the number -5 stays "-5".
// 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through a real would show
// up as a wrong last digit.
TEST(CsvTable, FieldsAreGuardedQuotedAndNumbersStayNumbers) {
  static const struct {
    const char* name;
    Json value;
    const char* field;
  } kCases[] = {
      {"plain text", "Alice", "Alice"},
      {"empty text", "", ""},
      {"null", nullptr, ""},
      {"non-ASCII kept as UTF-8", "\xC3\xA9l\xC3\xA9onore \xF0\x9F\x8C\xB9",
       "\xC3\xA9l\xC3\xA9onore \xF0\x9F\x8C\xB9"},
      {"formula", "=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"plus", "+33 6", "'+33 6"},
      {"minus", "-5", "'-5"},
      {"minus then formula", "-1+2", "'-1+2"},
      {"at", "@SUM(A1)", "'@SUM(A1)"},
      {"leading tab", "\tx", "'\tx"},
      {"leading carriage return", "\r=1", "\"'\r=1\""},
      {"formula sign inside is harmless", "a=b+c-d@e", "a=b+c-d@e"},
      {"leading blank then =", " =1", " =1"},
      {"apostrophe kept", "'quoted", "'quoted"},
      {"separator", "a;b", "\"a;b\""},
      {"quotes doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"only a quote", "\"", "\"\"\"\""},
      {"line feed", "one\ntwo", "\"one\ntwo\""},
      {"CRLF", "one\r\ntwo", "\"one\r\ntwo\""},
      {"comma needs no quotes", "a,b", "a,b"},
      {"tab inside needs no quotes", "a\tb", "a\tb"},
      {"whole number", 1234, "1234"},
      {"negative whole number stays a number", -5, "-5"},
      {"zero", 0, "0"},
      {"large whole number", INT64_C(9007199254740993), "9007199254740993"},
      {"unsigned", Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {"real with a decimal comma", 12.5, "12,5"},
      {"negative real", -0.25, "-0,25"},
      {"whole real", 240.0, "240"},
      {"large real", 1e20, "1e+20"},
      {"boolean", true, "1"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(csv_field(c.value), c.field) << c.name;
  }
  EXPECT_THROW(csv_field(Json::array({1})), std::invalid_argument);
  // Even an empty object must throw and not pass as an empty field.
  EXPECT_THROW(csv_field(Json::object()), std::invalid_argument);
}

// Three nulls must still give two separators, or the columns would shift. The bare line feed
// inside the message stays as it is within its quotes; only the end of a row is CRLF.
TEST(CsvTable, FileStartsWithTheMarkAndEndsEveryLineWithCrlf) {
  const std::string text = csv_table(
      {"Spectateur", "Pieces", "Message"},
      {{"ann", 10, "salut; \"toi\"\nligne"}, {nullptr, nullptr, nullptr}, {"=cmd", -3, 1.5}});
  EXPECT_EQ(text,
            "\xEF\xBB\xBF"
            "Spectateur;Pieces;Message\r\n"
            "ann;10;\"salut; \"\"toi\"\"\nligne\"\r\n"
            ";;\r\n"
            "'=cmd;-3;1,5\r\n");
}

// Without rows the file is still complete: mark, header and its line end.
TEST(CsvTable, HeaderAloneWithoutRows) {
  EXPECT_EQ(csv_table({"Date", "Cadeau"}, {}),
            "\xEF\xBB\xBF"
            "Date;Cadeau\r\n");
}

}  // namespace
}  // namespace launcher
