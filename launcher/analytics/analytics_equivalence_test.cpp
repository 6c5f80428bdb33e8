// The single passes of the report and of the profile against their
// references, on a generated database with nulls, ties, letter-case
// twins, several accounts and more lives than are listed.
#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/analytics/analysis_report.h"
#include "launcher/sqlite_reading/event_database.h"
#include "launcher/analytics/figures_difference.h"
#include "launcher/analytics/profile_pass.h"
#include "launcher/sqlite_reading/test_database.h"
#include "launcher/analytics/viewer_profile.h"
#include "launcher/analytics/vip_donors.h"

namespace launcher {
namespace {

// The single pass against the statements, its rows read in `threads` rowid
// ranges (lives and viewers spread over several of them), the way expected.
void expect_statements_report(const std::filesystem::path& workdir, std::size_t threads,
                              ReadWay expected = ReadWay::pages,
                              ReportMethod method = ReportMethod::single_pass) {
  // Names the thread count in each failure message, since one test calls this for several counts.
  const std::string label = std::to_string(threads) + " threads";
  ReadWay way = ReadWay::none;
  const Json got = analyse(workdir, method, kBusyTime, threads, &way);
  // The reference comes from plain statements over the same files, so a difference can only come
  // from how the figures are computed, not from the data.
  const Json reference = analyse(workdir, ReportMethod::statements);
  ASSERT_FALSE(reference.contains("error")) << reference["error"];
  // The rows hold 55 lives, so a list of 40 proves that it was cut and that the comparison also
  // covers which lives make the cut.
  ASSERT_EQ(reference["lives"].size(), 40u);
  EXPECT_EQ(report_difference(got, reference), "") << label;
  // Equal figures alone would not show which way produced them: a silent fall back to the row
  // function would pass the comparison above. Comparing names rather than enum values makes a
  // failure readable.
  EXPECT_STREQ(name_of(way), name_of(expected)) << label;

  // Among donors with equal sums either may be named, so the one named must
  // have given top_coins.
  EventDatabase db = EventDatabase::open(workdir / EVENT_DATABASE_FILE);
  for (const Json& live : got["lives"]) {
    // A null name would match no row under "viewer = ?", so such a live has no sum to look up.
    if (live["top_donor"].is_null()) continue;
    // The sum takes coins alone, not coins times count, and matches the viewer by exact spelling,
    // so "v1" and "V1" are summed apart.
    EXPECT_EQ(db.one("SELECT SUM(coins) FROM events WHERE live_id = ? AND kind = 'gift' AND "
                     "viewer = ?",
                     {live["id"], live["top_donor"]}),
              live["top_coins"])
        << label << ": live " << live["id"];
  }
}

// One database serves the whole suite, built once and only read by the tests. A test that needs
// other contents or another journal mode copies the files into its own directory first, so the
// order of the tests does not matter.
class AnalyticsEquivalence : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempWorkdir;
    write_database(dir_->database(), kBotSchema);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_->database().string().c_str(), &db), SQLITE_OK);
    // The rows arrive as one string with its own BEGIN and COMMIT, so thousands of inserts cost a
    // single commit.
    ASSERT_EQ(sqlite3_exec(db, generated_rows().c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    // The name is capitalised here but lower case in the donors file and in the rows. The 40 VIP
    // coins expected for "V1" in the last test are found only when the two spellings are matched.
    dir_->write(BOT_SETTINGS_FILE, R"({"tiktok_username": "Talvik"})");
    // The values come as an integer, a string and a fraction, and two names differ only in letter
    // case, so reading the donors meets each of these forms.
    dir_->write(VIP_DONORS_FILE,
                R"({"profiles": {"talvik": {"v1": 40, "V1": 40, "v2": "12", "v7": 3.9}}})");
  }
  static void TearDownTestSuite() { delete dir_; }

  // Rows from a fixed seed.
  static std::string generated_rows() {
    // Every draw advances this one state, so adding, removing or moving a draw changes all the
    // rows after it.
    std::uint64_t state = 12345;
    const auto next = [&](std::uint64_t n) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // The multiplication wraps modulo 2^64, where the low bits of such a generator repeat
      // quickly; the shift keeps the upper 31.
      return (state >> 33) % n;
    };
    const auto maybe_null = [&](std::uint64_t percent, const std::string& value) {
      // The value is an argument, so its own draw has already happened when the percentage is
      // drawn; a NULL uses up both draws.
      return next(100) < percent ? std::string("NULL") : value;
    };
    // Repeated entries are weights: three draws in ten give a like, two a gift and two a comment.
    const char* kKinds[] = {"like",    "like",    "like",   "gift",  "gift",
                            "comment", "comment", "follow", "share", "join"};
    const char* kGifts[] = {"Rose", "Lion", "GG", "Universe", "Heart", "rose"};
    const char* kAccounts[] = {"talvik", "other", "third"};
    const char* kOutcomes[] = {"win", "win", "miss", "skip", "skipok", "lost"};

    std::string sql = "BEGIN;";
    for (int live = 1; live <= 55; ++live) {
      // Days run from 10 to 29, so they need no padding, and lives 20 apart start at the same
      // moment: 1, 21 and 41 all on 2025-01-11. Every ninth live has NULL as its last value.
      sql +=
          "INSERT INTO lives VALUES (" + std::to_string(live) + ", '" + kAccounts[live % 3] +
          "', '2025-01-" + std::to_string(10 + live % 20) + " 20:00:00', " +
          (live % 9 == 0 ? "NULL" : "'2025-01-" + std::to_string(10 + live % 20) + " 23:00:00'") +
          ");";
    }
    for (int i = 0; i < 6000; ++i) {
      const std::string kind = kKinds[next(10)];
      // A quarter of the rows draw from 400 names and the rest from 40, so v0 to v39 have many
      // rows and v40 to v399 only a few. No row can name v999.
      std::string viewer = "'v" + std::to_string(next(next(4) == 0 ? 400 : 40)) + "'";
      // The letter-case twin of v1 takes about one row in 50; the next line may still replace it
      // with a name outside ASCII.
      if (next(50) == 0) viewer = "'V1'";
      if (next(80) == 0) viewer = "'Zo\xC3\xA9'";
      const int day = static_cast<int>(next(20)) + 1;
      const std::string date =
          "'2025-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "'";
      const std::string hour = std::to_string(next(24));
      // These are SQL literals, and a column that the kind does not fill stays NULL.
      std::string gift = "NULL", coins = "NULL", count = "NULL", message = "NULL";
      if (kind == "like") count = maybe_null(8, std::to_string(next(15) + 1));
      if (kind == "gift") {
        gift = maybe_null(5, std::string("'") + kGifts[next(6)] + "'");
        // So few distinct values make equal sums likely, which is where an order or a top donor
        // could differ between the methods.
        static const int kCoins[] = {1, 1, 5, 10, 99, 500};
        coins = maybe_null(5, std::to_string(kCoins[next(6)]));
        count = maybe_null(10, std::to_string(next(5) + 1));
      }
      if (kind == "comment") message = maybe_null(10, "'message " + std::to_string(i) + "'");
      // Lives 54 and 55 stay without events.
      const std::string live = maybe_null(3, std::to_string(next(53) + 1));
      // The first 11 characters of the date are its opening quote and the day, without the closing
      // quote: day 7 at hour 9 gives '2025-02-07 09:00:00'. Rows of one hour share their time, and
      // the hour and date columns may be NULL while the time is set.
      sql +=
          "INSERT INTO events(ts, kind, viewer, gift, coins, count, message, hour, date, "
          "live_id, account) VALUES (" +
          date.substr(0, 11) + " " + (hour.size() < 2 ? "0" : "") + hour + ":00:00', '" + kind +
          "', " + maybe_null(3, viewer) + ", " + gift + ", " + coins + ", " + count + ", " +
          message + ", " + maybe_null(1, hour) + ", " + maybe_null(1, date) + ", " + live + ", '" +
          kAccounts[next(3)] + "');";
    }
    // Item 29 has a NULL name in each of its rows. Seconds end in .5, which binary floating point
    // holds exactly, so sums do not depend on the order in which rows are added.
    for (int i = 0; i < 400; ++i) {
      const int item = static_cast<int>(next(30));
      sql += "INSERT INTO challenge_results(item_id, item_name, outcome, seconds) VALUES (" +
             std::to_string(item) + ", " +
             (item == 29 ? "NULL" : "'item " + std::to_string(item) + "'") + ", '" +
             kOutcomes[next(6)] + "', " + maybe_null(10, std::to_string(next(600)) + ".5") + ");";
    }
    return sql + "COMMIT;";
  }

  static TempWorkdir* dir_;
};

TempWorkdir* AnalyticsEquivalence::dir_ = nullptr;

TEST_F(AnalyticsEquivalence, SinglePassGivesTheStatementsReport) {
  for (const std::size_t threads : {1, 2, 3, 7}) expect_statements_report(dir_->path(), threads);
  // The pass's fallback, where the pages cannot be read.
  expect_statements_report(dir_->path(), 2, ReadWay::row_function, ReportMethod::row_function);
}

TEST_F(AnalyticsEquivalence, SinglePassOverASnapshotOfTheLogGivesTheStatementsReport) {
  // A bot holds the file open in WAL mode, the latest rows in its log: the
  // ranges are read through the snapshot of the first connection.
  TempWorkdir wal;
  std::filesystem::copy_file(dir_->database(), wal.database());
  std::filesystem::copy_file(dir_->path() / BOT_SETTINGS_FILE, wal.path() / BOT_SETTINGS_FILE);
  std::filesystem::copy_file(dir_->path() / VIP_DONORS_FILE, wal.path() / VIP_DONORS_FILE);
  sqlite3* bot = nullptr;
  ASSERT_EQ(sqlite3_open(wal.database().string().c_str(), &bot), SQLITE_OK);
  // Without automatic checkpoints the changes stay in the log, so a reader of the database file
  // alone would get other figures. The deletes also leave gaps in the rowids that the ranges are
  // cut from.
  ASSERT_EQ(sqlite3_exec(bot,
                         "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "UPDATE events SET count = count + 1 WHERE id % 7 = 0;"
                         "DELETE FROM events WHERE id % 11 = 0;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The database, the settings, the donors, and the -wal and -shm files: the log is really there
  // when the report is read.
  EXPECT_EQ(wal.entries().size(), 5u);
  expect_statements_report(wal.path(), 3);
  // The bot closes only after the reports, because the last connection to close copies the log
  // into the file and removes it.
  sqlite3_close(bot);
}

TEST_F(AnalyticsEquivalence, EitherWayOfReadingTheRowsGivesTheStatementsReport) {
  // The rows are read from the table's pages, or through a statement where
  // the pages do not hold every column as it reads.
  static const struct {
    const char* name;
    // Run on the copy before reading. The 6000 characters exceed SQLite's default page of 4096
    // bytes, and ADD COLUMN can only add a virtual generated column, whose value is worked out on
    // reading.
    const char* change;
    ReadWay way;
  } kCases[] = {
      {"messages spilled over overflow pages",
       "UPDATE events SET message = printf('%.6000c', 'm') || id WHERE id % 13 = 0;",
       ReadWay::pages},
      {"a generated column, not in the records",
       "ALTER TABLE events ADD COLUMN doubled INTEGER AS (count * 2);", ReadWay::row_function},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempWorkdir copy;
    std::filesystem::copy_file(dir_->database(), copy.database());
    std::filesystem::copy_file(dir_->path() / BOT_SETTINGS_FILE, copy.path() / BOT_SETTINGS_FILE);
    std::filesystem::copy_file(dir_->path() / VIP_DONORS_FILE, copy.path() / VIP_DONORS_FILE);
    write_database(copy.database(), c.change);
    expect_statements_report(copy.path(), 2, c.way);
    for (const char* name : {"v1", "v39"}) {
      const Json reference = profile(copy.path(), name, ProfileMethod::statements);
      // Starts again at none for each name, so the way of the previous profile cannot satisfy the
      // check.
      ReadWay way = ReadWay::none;
      const Json got = profile(copy.path(), name, ProfileMethod::single_pass, kBusyTime, 2, &way);
      EXPECT_EQ(profile_difference(got, reference), "") << name;
      EXPECT_STREQ(name_of(way), name_of(c.way)) << name;
    }
  }
}

TEST_F(AnalyticsEquivalence, ViewerCopyGivesTheStatementsProfile) {
  // Covers the letter-case twins, names from the donors file, frequent and rare viewers, a name
  // outside ASCII, and two names that no row holds.
  for (const char* name : {"v1", "V1", "v2", "v7", "v39", "v123", "Zo\xC3\xA9", "v999", "nobody"}) {
    const Json reference = profile(dir_->path(), name, ProfileMethod::statements);
    ASSERT_FALSE(reference.contains("error")) << name;
    for (const std::size_t threads : {1, 3}) {
      const std::string label = std::string(name) + ", " + std::to_string(threads) + " threads";
      ReadWay way = ReadWay::none;
      const Json got =
          profile(dir_->path(), name, ProfileMethod::single_pass, kBusyTime, threads, &way);
      EXPECT_EQ(profile_difference(got, reference), "") << label;
      EXPECT_EQ(got.size(), 9u) << label;
      // The pass itself vouched for them, from the pages.
      EXPECT_STREQ(name_of(way), "pages") << label;
    }
  }
  EXPECT_TRUE(profile(dir_->path(), "v1")["found"]);
  EXPECT_EQ(profile(dir_->path(), "V1")["vip_coins"], 40);
}

}  // namespace
}  // namespace launcher
