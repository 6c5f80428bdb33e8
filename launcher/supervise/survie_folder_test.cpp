/*
 * Tests the property transformation on plain strings first, then the folder creation on a real
 * disk folder. The table calls survie_properties with "\n" as separator, which keeps its
 * expectations the same on every platform. The fixture tests go through _ensure_survie_server,
 * which writes kLineSeparator, and so pass their expected text through platform_lines. Each of
 * them starts from a fresh working folder that is removed afterwards.
 */
#include "launcher/supervise/survie_folder.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The forced lines in the order of the override table: the whole output for an empty base, and the
// tail of any output whose base matched no key.
constexpr const char* kForced =
    "level-name=world\ngamemode=survival\nmotd=SURVIE TALVIK - TIKTOK vers MINECRAFT\n";

// Each case gives a base and the exact text expected. Replaced lines keep their place and only
// unseen keys go to the end: "motd=x\nport=1\n" keeps motd first, then port, and gains level-name
// and gamemode. The near misses (blanks around the key, other letter case, a comment, no '=') are
// copied as they are and the forced lines still follow.
TEST(SurvieProperties, Transform) {
  static const struct {
    const char* name;
    std::string base;
    std::string expected;
  } kCases[] = {
      {"empty base", "", kForced},
      {"replaced in place, others kept",
       "#Minecraft server properties\npvp=true\nmotd=Hello\nlevel-name=old\ngamemode=creative\nport=1\n",
       "#Minecraft server properties\npvp=true\nmotd=SURVIE TALVIK - TIKTOK vers MINECRAFT\n"
       "level-name=world\ngamemode=survival\nport=1\n"},
      {"missing keys appended in table order", "motd=x\nport=1\n",
       "motd=SURVIE TALVIK - TIKTOK vers MINECRAFT\nport=1\nlevel-name=world\ngamemode=survival\n"},
      {"value holding equals replaced whole", "motd=a=b=c\n",
       "motd=SURVIE TALVIK - TIKTOK vers MINECRAFT\nlevel-name=world\ngamemode=survival\n"},
      {"empty value replaced", "level-name=\n",
       "level-name=world\ngamemode=survival\nmotd=SURVIE TALVIK - TIKTOK vers MINECRAFT\n"},
      {"key twice replaced twice", "gamemode=a\nx=1\ngamemode=b\n",
       "gamemode=survival\nx=1\ngamemode=survival\nlevel-name=world\n"
       "motd=SURVIE TALVIK - TIKTOK vers MINECRAFT\n"},
      {"blank before equals does not match", "motd =x\n",
       std::string("motd =x\n") + kForced},
      {"blanks before key do not match", "  motd=x\n", std::string("  motd=x\n") + kForced},
      {"letter case counts", "MOTD=x\nGameMode=y\n", std::string("MOTD=x\nGameMode=y\n") + kForced},
      {"commented override copied", "#motd=x\n   # gamemode=y\n",
       std::string("#motd=x\n   # gamemode=y\n") + kForced},
      {"override key without equals copied", "motd\n", std::string("motd\n") + kForced},
      {"crlf base leaves no cr", "a=1\r\nmotd=x\r\n\r\nb=2\r\n",
       "a=1\nmotd=SURVIE TALVIK - TIKTOK vers MINECRAFT\n\nb=2\nlevel-name=world\ngamemode=survival\n"},
      {"last line without break", "a=1", std::string("a=1\n") + kForced},
      {"lone cr breaks", "a=1\rb=2\r", std::string("a=1\nb=2\n") + kForced},
      {"other breaks", "a\x0b" "b\x0c" "c\x1c" "d\x1d" "e\x1e" "f\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i",
       std::string("a\nb\nc\nd\ne\nf\ng\nh\ni\n") + kForced},
      {"empty lines inside stay", "a=1\n\n\nb=2\n", std::string("a=1\n\n\nb=2\n") + kForced},
      {"byte-order mark kept, its key unmatched", "\xEF\xBB\xBFmotd=x\nmotd=y\n",
       "\xEF\xBB\xBFmotd=x\nmotd=SURVIE TALVIK - TIKTOK vers MINECRAFT\nlevel-name=world\n"
       "gamemode=survival\n"},
      {"unicode blank before a hash still a comment", "\xC2\xA0#motd=x\n",
       std::string("\xC2\xA0#motd=x\n") + kForced},
  };
  for (const auto& c : kCases) EXPECT_EQ(survie_properties(c.base, "\n"), c.expected) << c.name;
}

// The base already ends its lines with "\r\n"; the break is cut off before the separator is added,
// so no "\r" is doubled.
TEST(SurvieProperties, WritesThePlatformSeparator) {
  EXPECT_EQ(survie_properties("a=1\r\n", "\r\n"),
            "a=1\r\nlevel-name=world\r\ngamemode=survival\r\nmotd=SURVIE TALVIK - TIKTOK vers "
            "MINECRAFT\r\n");
}

// Gives each test its own working folder, the parent of both the base properties and the survival
// folder.
class SurvieFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    workdir_ = test_support::fresh_test_folder("survie");
  }
  void TearDown() override { fs::remove_all(workdir_); }

  static void write(const fs::path& path, const std::string& text) {
    test_support::write_file(path, text);
  }
  static std::string read(const fs::path& path) { return test_support::read_file(path); }
  // The panel writes its text files with the platform's line ends.
  static std::string platform_lines(std::string_view text) {
    // Turns each '\n' of an expected text into kLineSeparator: "a\n" becomes "a\r\n" on Windows
    // and stays as it is elsewhere.
    std::string out;
    for (char c : text) {
      if (c == '\n') {
        out += kLineSeparator;
      } else {
        out += c;
      }
    }
    return out;
  }

  fs::path workdir_;
};

TEST_F(SurvieFolderTest, DerivesOnceFromTheBaseDroppingBadBytes) {
  // The byte 0xFF can never occur in valid UTF-8. It is dropped from the derived file, so
  // "tr\xFFue" becomes "true" there.
  write(workdir_ / "server.properties", "motd=old\npvp=tr\xFFue\n");
  _ensure_survie_server(workdir_);
  const fs::path made = workdir_ / "survie" / "server.properties";
  EXPECT_EQ(read(made), platform_lines("motd=SURVIE TALVIK - TIKTOK vers MINECRAFT\npvp=true\n"
                                       "level-name=world\ngamemode=survival\n"));
  // The base is only read: its bad byte and its old motd are still there.
  EXPECT_EQ(read(workdir_ / "server.properties"), "motd=old\npvp=tr\xFFue\n");

  // An emptied file tells the two outcomes apart, since a second derivation would put at least the
  // forced lines back.
  write(made, "");
  _ensure_survie_server(workdir_);
  EXPECT_EQ(read(made), "") << "an existing file is never rewritten";
}

// No server.properties lies in the working folder here, which counts as an empty base and not as a
// failure.
TEST_F(SurvieFolderTest, NoBaseGivesTheThreeLines) {
  _ensure_survie_server(workdir_);
  EXPECT_EQ(read(workdir_ / "survie" / "server.properties"), platform_lines(kForced));
}

// The name is taken by a plain file, so the folder can neither be found nor created and the call
// must throw.
TEST_F(SurvieFolderTest, FolderThatIsAFileFails) {
  write(workdir_ / "survie", "not a folder");
  EXPECT_THROW(_ensure_survie_server(workdir_), std::runtime_error);
}

}  // namespace
}  // namespace launcher
