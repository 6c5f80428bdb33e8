/*
 * Runs whole exports in a temporary folder and compares the result, its message and the written
 * bytes with what the table functions give when called directly. The fixture supplies a filled
 * database and both bot files; the last test starts from an empty folder and adds one obstacle at
 * a time. Refusals are checked for their exact reason and for leaving no export behind.
 */
#include "launcher/exports/csv_export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "launcher/analytics/vip_donors.h"
#include "launcher/exports/csv_table.h"
#include "launcher/exports/export_file.h"
#include "launcher/exports/export_tables.h"
#include "launcher/sqlite_reading/test_database.h"
#include "launcher/text/system_text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Fixed, so the name an export gives its file can be computed again with dated_name in the checks.
constexpr std::time_t kNow = 1'797'000'000;

// Binary mode keeps the CRLF line ends as they are on Windows, where text mode would turn them
// into bare line feeds.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExportCsvTest : public testing::Test {
 protected:
  void SetUp() override {
    // Adds two awkward viewers to the sample rows: one whose name holds path characters and an
    // "=", and one whose name is a single emoji.
    write_database(dir_.database(),
                   std::string(kBotSchema) + std::string(kSampleRows) +
                       "INSERT INTO events(ts, kind, viewer, gift, coins, count) VALUES "
                       "('2025-03-04 10:00:00', 'gift', '../x/=Zo\xC3\xA9', 'Rose', 5, 1),"
                       "('2025-03-04 10:00:01', 'gift', '\xF0\x9F\x8C\xB9', 'Rose', 1, 1);");
    dir_.write(BOT_SETTINGS_FILE, R"({"tiktok_username": "talvik"})");
    dir_.write(VIP_DONORS_FILE, R"({"profiles": {"talvik": {"ann": 50, "bob": 4}}})");
  }

  // The file the export of `what` must hold, from the tables read directly.
  std::string expected_file(std::string_view what, std::string_view viewer = {}) {
    // Goes round export_csv but uses the same table and CSV functions, so this checks that the
    // right table is chosen and written whole, not the CSV format itself.
    EventDatabase db = EventDatabase::open(dir_.database());
    const ExportTable table = what == "lives"     ? lives_table(db)
                              : what == "gifters" ? gifters_table(db, _vip_totals(dir_.path()))
                                                  : viewer_gifts_table(db, viewer);
    return csv_table(table.header, table.rows);
  }

  TempWorkdir dir_;
};

// Separates the name asked for from the viewer whose gifts are expected: " ann " must find "ann".
// In "../x/=Zo\xC3\xA9" the leading signs vanish, "/=" becomes one dash and the accented letter at
// the end is dropped, which gives "viewer-x-Zo". The gifts are still looked up under the full
// name.
TEST_F(ExportCsvTest, WritesEachTableUnderExportsAndSaysWhere) {
  static const struct {
    const char* what;
    const char* name;    // asked
    const char* viewer;  // whose gifts
    const char* stem;
  } kCases[] = {
      {"lives", "", "", "lives"},
      {"gifters", "ignored", "", "gifters"},
      {"viewer", " ann ", "ann", "viewer-ann"},
      {"viewer", "../x/=Zo\xC3\xA9", "../x/=Zo\xC3\xA9", "viewer-x-Zo"},
      {"viewer", "\xF0\x9F\x8C\xB9", "\xF0\x9F\x8C\xB9", "viewer"},
  };
  // Taken before the first export, to show at the end that none of them changed the database.
  const std::string database_bytes = read_file(dir_.database());
  for (const auto& c : kCases) {
    const CsvExport result = export_csv(dir_.path(), c.what, c.name, kNow);
    ASSERT_TRUE(result.ok) << c.what << " " << c.name << ": " << result.msg;
    ASSERT_TRUE(result.path);
    const fs::path file = utf8_path(*result.path);
    EXPECT_EQ(file, fs::absolute(dir_.path() / "exports" / (dated_name(c.stem, kNow) + ".csv")))
        << c.name;
    EXPECT_EQ(result.msg, "Exporte : " + *result.path);
    EXPECT_EQ(read_file(file), expected_file(c.what, c.viewer)) << c.name;
  }
  EXPECT_EQ(read_file(dir_.database()), database_bytes) << "the database is only read";
  // The full listing also shows that reading left no SQLite side file, such as a journal, next to
  // the database.
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"exports", "tiktok_actions.json",
                                                      "tiktok_events.db", "vip_donors.json"}));
}

// The same time gives both exports the same base name, so the second must move on to "-2" instead
// of overwriting the first.
TEST_F(ExportCsvTest, TheSameExportInTheSameMinuteGetsANewFile) {
  const CsvExport first = export_csv(dir_.path(), "gifters", "", kNow);
  const CsvExport second = export_csv(dir_.path(), "gifters", "", kNow);
  ASSERT_TRUE(first.ok && second.ok) << first.msg << second.msg;
  EXPECT_NE(*first.path, *second.path);
  EXPECT_EQ(utf8_path(*second.path).filename(), dated_name("gifters", kNow) + "-2.csv");
}

// The blank viewer is refused before the database is opened, the ones without gifts only after
// their empty table was read.
TEST_F(ExportCsvTest, RefusalsSayWhyAndWriteNothing) {
  static const struct {
    const char* name;
    const char* what;
    const char* viewer;
    const char* msg;
  } kCases[] = {
      {"unknown table", "passwords", "", "Export inconnu"},
      {"a path as the table", "../lives", "", "Export inconnu"},
      {"no viewer", "viewer", " \t", "Aucun spectateur a exporter"},
      {"a viewer without gift", "viewer", "dan", "Rien a exporter"},
      {"a viewer unknown", "viewer", "nobody", "Rien a exporter"},
  };
  for (const auto& c : kCases) {
    const CsvExport result = export_csv(dir_.path(), c.what, c.viewer, kNow);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.msg, c.msg) << c.name;
    EXPECT_FALSE(result.path) << c.name;
  }
  // Checked once after all cases, since a single write in any of them would have made the folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "exports"));
}

TEST(ExportCsv, ADatabaseMissingOrUnreadableIsARefusal) {
  const TempWorkdir dir;
  CsvExport result = export_csv(dir.path(), "lives", "", kNow);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.msg, "Base tiktok_events.db absente : rien a exporter");
  EXPECT_TRUE(dir.entries().empty()) << "no file made, no database created";

  // The file now exists and opens, so the refusal comes from the query and carries SQLite's own
  // words.
  write_database(dir.database(), "CREATE TABLE other(x);");
  result = export_csv(dir.path(), "gifters", "", kNow);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.msg, "Export impossible : no such table: events");

  write_database(dir.database(),
                 "CREATE TABLE events(id INTEGER PRIMARY KEY, ts, kind, viewer, gift, coins, "
                 "count, live_id);");
  result = export_csv(dir.path(), "lives", "", kNow);
  EXPECT_EQ(result.msg, "Export impossible : no such table: lives");

  write_database(dir.database(),
                 "CREATE TABLE lives(id, account, start_ts, end_ts);"
                 "INSERT INTO lives VALUES (1, 'a', '2025-01-01 10:00:00', NULL);");
  // A plain file takes the folder's name. The database has a live to export by now, so the failure
  // comes from writing and not from an empty table.
  dir.write("exports", "");
  result = export_csv(dir.path(), "lives", "", kNow);
  EXPECT_FALSE(result.ok);
  // Compares only the start, because the rest holds the system's wording and a path that differ
  // from one machine to another.
  EXPECT_EQ(result.msg.rfind("Export impossible : ", 0), 0u) << result.msg;
}

}  // namespace
}  // namespace launcher
