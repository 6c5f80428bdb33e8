/*
 * The text functions are checked against tables of input and expected result, the file functions
 * against real files in a fresh folder that each test removes at its end. The file tests run as
 * sequences: each step builds on what the previous one left on disk.
 */
#include "launcher/supervise/eula_file.h"

#include <gtest/gtest.h>

#include "launcher/supervise/survie_folder.h"
#include "tests/support/test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

TEST(EulaFile, AgreementSetsTheEulaPropertyAndKeepsEveryOtherByte) {
  // The separator passed is "|", which no input contains, so each bar in a result was appended:
  // "x=1" lacks a line break and gains one before the property, while "#eula=false\n" gains none
  // there.
  static const struct {
    const char* name;
    const char* text;
    const char* agreed;
  } kCases[] = {
      {"as a server writes it",
       "#By changing the setting below to TRUE you agree (https://example.org/eula).\n"
       "#Thu Dec 17 21:04:33 CET 2026\neula=false\n",
       "#By changing the setting below to TRUE you agree (https://example.org/eula).\n"
       "#Thu Dec 17 21:04:33 CET 2026\neula=true\n"},
      {"CR LF kept", "#c\r\neula=false\r\nother=1\r\n", "#c\r\neula=true\r\nother=1\r\n"},
      {"blanks around the key", "  eula = FALSE\n", "eula=true\n"},
      {"every occurrence", "eula=false\nx=1\neula=false", "eula=true\nx=1\neula=true"},
      {"a comment is no property", "#eula=false\n", "#eula=false\neula=true|"},
      {"no property: appended", "x=1", "x=1|eula=true|"},
      {"empty file", "", "eula=true|"},
      {"other keys that contain eula", "eula2=false\nmy_eula=false\n",
       "eula2=false\nmy_eula=false\neula=true|"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(agreed_eula_text(c.text, "|"), c.agreed) << c.name;
  }
}

TEST(EulaFile, RefusalLineAndAddress) {
  EXPECT_TRUE(is_eula_refusal_line(
      "[21:04:33] [ServerMain/WARN]: You need to agree to the EULA in order to run the server. "
      "Go to eula.txt for more info."));
  // Naming eula.txt is not enough; the line must hold the agreement phrase.
  EXPECT_FALSE(is_eula_refusal_line("[21:04:33] [ServerMain/WARN]: Failed to load eula.txt"));

  // In the "http:/broken" case the first match lacks "//", so the search resumes one character
  // later and finds the https address, which the quote then ends.
  static const struct {
    const char* text;
    const char* address;  // null: none
  } kCases[] = {
      {"#... our EULA (https://example.org/EULA).", "https://example.org/EULA"},
      {"see http://a.b/c?d=1 now", "http://a.b/c?d=1"},
      {"http:/broken then https://x.y/\"z", "https://x.y/"},
      {"httpd is no address", nullptr},
      {"", nullptr},
  };
  for (const auto& c : kCases) {
    const std::optional<std::string> found = first_address(c.text);
    // The null test comes first because a std::string cannot be built from a null pointer.
    if (c.address) {
      EXPECT_EQ(found, std::optional<std::string>(c.address)) << c.text;
    } else {
      EXPECT_FALSE(found) << c.text;
    }
  }
}

TEST(EulaFile, TheMainFoldersAgreementIsCopiedOnceIntoSurvie) {
  const fs::path workdir = fresh_test_folder("eula");
  // The survival folder is made here because copy_file creates no directories.
  fs::create_directories(workdir / "survie");
  EXPECT_FALSE(copy_eula_into_survie(workdir)) << "no agreement in the main folder";
  EXPECT_FALSE(fs::exists(workdir / "survie" / "eula.txt"));

  write_file(workdir / "eula.txt", "#mine\r\neula=true\r\n");
  EXPECT_TRUE(copy_eula_into_survie(workdir));
  EXPECT_EQ(read_file(workdir / "survie" / "eula.txt"), "#mine\r\neula=true\r\n");

  // This content differs from the main folder's, so an overwrite would show in the read below.
  write_file(workdir / "survie" / "eula.txt", "eula=false\n");
  EXPECT_FALSE(copy_eula_into_survie(workdir)) << "an existing file is never touched";
  EXPECT_EQ(read_file(workdir / "survie" / "eula.txt"), "eula=false\n");
  fs::remove_all(workdir);
}

TEST(EulaFile, AgreeingWritesTheFileOrMakesIt) {
  const fs::path folder = fresh_test_folder("eula_agree");
  agree_to_eula(folder);
  // With no file the text starts empty, so a separator follows the property but none precedes it.
  EXPECT_EQ(read_file(folder / "eula.txt"), "eula=true" + std::string(kLineSeparator));
  write_file(folder / "eula.txt", "#keep\neula=false\n");
  agree_to_eula(folder);
  EXPECT_EQ(read_file(folder / "eula.txt"), "#keep\neula=true\n");
  // Opening a stream for writing creates no parent folders, so the open fails and the check after
  // the flush throws.
  EXPECT_THROW(agree_to_eula(folder / "missing" / "deeper"), std::runtime_error);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace launcher
