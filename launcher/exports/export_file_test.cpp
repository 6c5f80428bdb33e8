/*
 * Checks the name helpers on their own and then real writes below temporary folders, including
 * repeated names, writers in parallel and a blocked folder. Contents are read back each time, so a
 * file that was overwritten or mixed up would be noticed even if its name looked right.
 */
#include "launcher/exports/export_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include "launcher/sqlite_reading/test_database.h"
#include "launcher/text/local_calendar.h"
#include "launcher/text/system_text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Goes through a set because a directory is listed in no particular order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(path_utf8(entry.path().filename()));
  }
  return {names.begin(), names.end()};
}

// Covers path separators, drive letters, wildcards and multi-byte characters, each run of which
// shrinks to one dash or to nothing at the ends.
TEST(ExportFile, NamePartsKeepPlainLettersAndDigitsOnly) {
  static const struct {
    const char* text;
    const char* part;
  } kCases[] = {
      {"ann", "ann"},
      {"Bob_42", "Bob-42"},
      {"../../etc/passwd", "etc-passwd"},
      {"..\\..\\Windows\\win.ini", "Windows-win-ini"},
      {"C:\\x", "C-x"},
      {"  a  b  ", "a-b"},
      {"\xC3\xA9l\xC3\xA9onore", "l-onore"},
      {"\xF0\x9F\x8C\xB9\xF0\x9F\x8C\xB9", ""},
      {"...", ""},
      {"", ""},
      {"x:y*z?\"<>|", "x-y-z"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(file_name_part(c.text), c.part) << c.text;
  }
  EXPECT_EQ(file_name_part(std::string(50, 'a')), std::string(40, 'a'));
  // After 39 letters, the dash and the "b" would make 41 characters, so both are left out. With a
  // limit of 4, "ab cd" has room for the dash and one letter: "ab-c".
  EXPECT_EQ(file_name_part(std::string(39, 'a') + " b"), std::string(39, 'a'))
      << "no dash left at the end";
  EXPECT_EQ(file_name_part("ab cd", 4), "ab-c");
}

TEST(ExportFile, DatedNamesTellTheMinute) {
  const std::time_t now = 1'797'000'000;
  const std::string name = dated_name("gifters", now);
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(gifters-\d{4}-\d\d-\d\d_\d\d-\d\d)"))) << name;
  const std::tm local = local_calendar(now);
  // Taking off the seconds gives the start of the local minute. The name must hold through second
  // 59 and change at 60, whatever the time zone of the machine.
  const std::time_t minute_start = now - local.tm_sec;
  EXPECT_EQ(dated_name("gifters", minute_start), name);
  EXPECT_EQ(dated_name("gifters", minute_start + 59), name);
  EXPECT_NE(dated_name("gifters", minute_start + 60), name);
}

TEST(ExportFile, MakesTheFolderAndNeverReusesAName) {
  const TempWorkdir dir;
  const fs::path first = write_export_file(dir.path(), "lives-2026-12-17_21-04", "one");
  EXPECT_EQ(first, dir.path() / "exports" / "lives-2026-12-17_21-04.csv");
  const fs::path second = write_export_file(dir.path(), "lives-2026-12-17_21-04", "two");
  const fs::path third = write_export_file(dir.path(), "lives-2026-12-17_21-04", "three");
  EXPECT_EQ(second.filename(), "lives-2026-12-17_21-04-2.csv");
  EXPECT_EQ(third.filename(), "lives-2026-12-17_21-04-3.csv");
  EXPECT_EQ(read_file(first), "one");
  EXPECT_EQ(read_file(second), "two");
  EXPECT_EQ(read_file(third), "three");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"exports"}) << "nothing beside the folder";
}

TEST(ExportFile, WritersAtOnceGetAFileEach) {
  const TempWorkdir dir;
  constexpr int kWriters = 8;
  // Sized before the threads start, so each one assigns its own element and the vector never moves
  // while they run.
  std::vector<fs::path> paths(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back(
        [&, i] { paths[i] = write_export_file(dir.path(), "gifters", std::to_string(i)); });
  }
  // All writers must be done before the folder and the paths are read.
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(names_in(dir.path() / "exports").size(), static_cast<std::size_t>(kWriters));
  // Eight files could still hold swapped contents; this ties each returned path to what its writer
  // wrote.
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(read_file(paths[i]), std::to_string(i));
}

// The folder name has a blank, accents and a euro sign, to show that UTF-8 paths survive the
// conversion to the system's form. The bytes, mark included, must arrive unchanged.
TEST(ExportFile, WritesBelowAFolderWithAnyName) {
  const TempWorkdir dir;
  const fs::path workdir = dir.path() / utf8_path("Dossier \xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
  fs::create_directory(workdir);
  const fs::path file = write_export_file(workdir, "lives",
                                          "\xEF\xBB\xBF"
                                          "caf\xC3\xA9");
  EXPECT_EQ(file, workdir / "exports" / "lives.csv");
  EXPECT_EQ(read_file(file),
            "\xEF\xBB\xBF"
            "caf\xC3\xA9");
}

TEST(ExportFile, AFileInThePlaceOfTheFolderIsAFailure) {
  const TempWorkdir dir;
  dir.write("exports", "not a folder");
  try {
    write_export_file(dir.path(), "lives", "x");
    // Reached only if the write did not throw, which would otherwise let the test pass unnoticed.
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_NE(std::string(failure.what()).find("exports"), std::string::npos) << failure.what();
  }
  // The file in the way must not be replaced or emptied by the failed attempt.
  EXPECT_EQ(read_file(dir.path() / "exports"), "not a folder");
}

}  // namespace
}  // namespace launcher
