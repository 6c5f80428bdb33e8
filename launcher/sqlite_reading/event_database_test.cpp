/*
 * Runs EventDatabase on real SQLite files in temporary folders and checks the values and errors
 * its statements give, how it reads beside another connection's lock or log, and that it leaves
 * the folder as found. The first statement of a connection fixes the state it reads, so rows a
 * test wants seen must be committed before that read gets its lock. A plain sqlite3 handle plays
 * the bot where a live writer is needed. The tests for traces record the folder before the first
 * read and compare it once the reading connections have closed.
 */
#include "launcher/sqlite_reading/event_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

#include "launcher/sqlite_reading/test_database.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps Windows from translating line ends, so that two results compare byte for byte.
// A file that cannot be opened gives an empty string.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The error text of a statement run on a fresh connection, or "" when it runs.
std::string failure_of(const fs::path& file, std::string_view sql) {
  try {
    EventDatabase db = EventDatabase::open(file);
    // The read itself has to run: opening does not look at the content, so a file that is no
    // database fails only here.
    db.rows(sql);
  } catch (const DatabaseError& e) {
    return e.what();
  }
  return "";
}

TEST(EventDatabase, OpeningNeverCreatesTheFile) {
  TempWorkdir dir;
  EXPECT_FALSE(exists_or_unknown(dir.database()));
  EXPECT_THROW(EventDatabase::open(dir.database()), DatabaseError);
  EXPECT_TRUE(dir.entries().empty());
}

// An empty file is a valid database without tables, so only the missing table fails. The 4096
// bytes of 'x' open as well, and the first read finds no SQLite header. A folder already fails in
// open.
TEST(EventDatabase, WhatIsAtThePathDecidesWhereItFails) {
  static const struct {
    const char* name;
    std::string bytes;  // of the file, or "<folder>"
    std::string open_error;
    std::string statement_error;
  } kCases[] = {
      {"empty file", "", "", "no such table: events"},
      {"not sqlite", std::string(4096, 'x'), "", "file is not a database"},
#ifdef _WIN32
      {"folder", "<folder>", "unable to open database file", ""},
#else
      {"folder", "<folder>", "disk I/O error", ""},
#endif
  };
  for (const auto& c : kCases) {
    TempWorkdir dir;
    if (c.bytes == "<folder>") {
      fs::create_directory(dir.database());
    } else {
      dir.write(EVENT_DATABASE_FILE, c.bytes);
    }
    EXPECT_TRUE(exists_or_unknown(dir.database())) << c.name;
    std::string open_error;
    try {
      EventDatabase db = EventDatabase::open(dir.database());
      // Reached only when open succeeded, so a folder's statement_error is never compared. The
      // statement runs on a second connection while the first is still open.
      EXPECT_EQ(failure_of(dir.database(), "SELECT COUNT(*) FROM events"), c.statement_error)
          << c.name;
    } catch (const DatabaseError& e) {
      open_error = e.what();
    }
    EXPECT_EQ(open_error, c.open_error) << c.name;
    if (c.bytes != "<folder>") {
      EXPECT_EQ(read_bytes(dir.database()), c.bytes) << c.name;
    }
  }
}

// Gives each test its own folder with three rows, in id order ann, bob and a null viewer. Their
// counts 1, 3 and 4 add up to 8, and coins is null for bob alone.
class EventDatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    write_database(dir_.database(),
                   std::string(kBotSchema) +
                       "INSERT INTO events(kind, viewer, coins, count) VALUES "
                       "('gift', 'ann', 2.5, 1), ('like', 'bob', NULL, 3), ('like', NULL, 7, 4);");
  }
  EventDatabase open() { return EventDatabase::open(dir_.database()); }

  TempWorkdir dir_;
};

TEST_F(EventDatabaseTest, OneGivesZeroWithoutRowAndTheAggregateOtherwise) {
  static const struct {
    const char* name;
    const char* sql;
    Json expected;
  } kCases[] = {
      {"no row", "SELECT viewer FROM events WHERE kind = 'share'", 0},
      {"sum over no rows", "SELECT SUM(count) FROM events WHERE kind = 'share'", nullptr},
      {"sum over nulls", "SELECT SUM(coins) FROM events WHERE kind = 'like' AND viewer = 'bob'",
       nullptr},
      {"count over no rows", "SELECT COUNT(*) FROM events WHERE kind = 'share'", 0},
      {"first row's value", "SELECT viewer FROM events ORDER BY id", "ann"},
      {"null value of a row", "SELECT viewer FROM events ORDER BY id DESC", nullptr},
  };
  EventDatabase db = open();
  for (const auto& c : kCases) {
    const Json got = db.one(c.sql);
    EXPECT_EQ(got, c.expected) << c.name;
    // The types are compared too, because Json counts 0 and 0.0 as equal: a zero of the wrong
    // number type would pass the check above.
    EXPECT_EQ(got.type(), c.expected.type()) << c.name;
  }
}

TEST_F(EventDatabaseTest, ValuesKeepTheirStorageClass) {
  EventDatabase db = open();
  const std::vector<Row> rows =
      db.rows("SELECT viewer, coins, count, SUM(count) OVER () FROM events ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  // The window sum is taken over the whole table, so each row carries 1 + 3 + 4 = 8 beside its own
  // values.
  EXPECT_EQ(Json(rows[0]).dump(), R"(["ann",2.5,1,8])");
  EXPECT_EQ(Json(rows[1]).dump(), R"(["bob",null,3,8])");
  EXPECT_TRUE(rows[0][1].is_number_float());
  EXPECT_TRUE(rows[0][2].is_number_integer());
  EXPECT_TRUE(db.rows("SELECT * FROM events WHERE kind = 'share'").empty());
}

TEST_F(EventDatabaseTest, ParametersAreValuesNeverSql) {
  EventDatabase db = open();
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM events WHERE viewer = ?", {"ann"}), 1);
  // Bound as a value, the quotes are part of the name looked for, and no viewer has it. Pasted
  // into the SQL, the OR would match all three rows.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM events WHERE viewer = ?", {"x' OR '1'='1"}), 0);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM events WHERE viewer = ?", {"Ann"}), 0);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM events WHERE coins = ?", {2.5}), 1);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM events WHERE count = ?", {4}), 1);
}

// Three values that JSON cannot hold: text with the byte ff, which is never valid UTF-8, a blob,
// and 1e308 * 10, which overflows to infinity.
TEST_F(EventDatabaseTest, ValuesWithoutJsonFormFail) {
  write_database(dir_.database(),
                 "INSERT INTO events(viewer) VALUES (CAST(x'414243ff' AS TEXT)), (x'00');");
  EventDatabase db = open();
  EXPECT_THROW(db.rows("SELECT viewer FROM events WHERE viewer = CAST(x'414243ff' AS TEXT)"),
               DatabaseError);
  EXPECT_THROW(db.rows("SELECT viewer FROM events WHERE typeof(viewer) = 'blob'"), DatabaseError);
  EXPECT_THROW(db.rows("SELECT 1e308 * 10"), DatabaseError);
  // Rows that are not read do not fail.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM events"), 5);
}

TEST_F(EventDatabaseTest, PresenceTestMatchesTablesByExactName) {
  write_database(dir_.database(), "CREATE VIEW Lives_View AS SELECT 1; DROP TABLE lives;");
  EventDatabase db = open();
  EXPECT_TRUE(db.has_table("challenge_results"));
  // SQLite itself would find the table under this spelling, but has_table compares the name as
  // text in the catalogue, where case counts.
  EXPECT_FALSE(db.has_table("Challenge_Results"));
  EXPECT_FALSE(db.has_table("lives"));
  EXPECT_FALSE(db.has_table("Lives_View"));
  EXPECT_FALSE(db.has_table("challenge_results' OR '1'='1"));
}

TEST_F(EventDatabaseTest, StatementsThatWriteFail) {
  EventDatabase db = open();
  EXPECT_THROW(db.exec("INSERT INTO events(kind) VALUES ('like')"), DatabaseError);
  EXPECT_THROW(db.exec("CREATE TABLE extra(x)"), DatabaseError);
  // A TEMP table belongs to the connection and is kept in memory, so it can be made although the
  // database file is open read-only.
  db.exec("CREATE TEMP TABLE scratch AS SELECT * FROM events");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM temp.scratch"), 3);
}

TEST_F(EventDatabaseTest, WaitsForAnotherConnectionsLock) {
  // Another connection holds the file locked for a moment, as the live bot
  // does while it writes; the read waits for it instead of failing at once.
  sqlite3* bot = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.database().string().c_str(), &bot), SQLITE_OK);
  // The exclusive lock turns away the shared lock that the first statement asks for, so the read
  // has to retry until COMMIT releases it.
  ASSERT_EQ(sqlite3_exec(bot, "BEGIN EXCLUSIVE; INSERT INTO events(kind) VALUES ('share');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread commit([bot] {
    // Long enough for the read to meet the lock, and far below the 5 s that open allows by
    // default.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(bot, "COMMIT", nullptr, nullptr, nullptr);
  });
  Json count;
  EXPECT_NO_THROW(count = open().one("SELECT COUNT(*) FROM events"));
  commit.join();
  sqlite3_close(bot);
  // Three rows from SetUp and the bot's one: 4 shows that the read waited for the commit and did
  // not return the older state.
  EXPECT_EQ(count, 4);
}

// After any number of reads, in either journal mode, the folder holds the
// same entries and the database the same bytes and modification time.
TEST(EventDatabaseTrace, ReadingLeavesNoTrace) {
  static const struct {
    const char* name;
    const char* journal_mode;
  } kCases[] = {
      {"rollback journal", "DELETE"},
      {"write-ahead log", "WAL"},
  };
  for (const auto& c : kCases) {
    TempWorkdir dir;
    write_database(dir.database(), std::string("PRAGMA journal_mode = ") + c.journal_mode + ";" +
                                       std::string(kBotSchema) +
                                       "INSERT INTO events(kind, viewer) VALUES ('like', 'ann');");
    const std::vector<std::string> entries = dir.entries();
    // Closing the last writer in WAL mode removes its -wal and -shm files. The reads below thus
    // start without a log, and a -shm file made by them would show up as a new entry.
    ASSERT_EQ(entries, std::vector<std::string>{std::string(EVENT_DATABASE_FILE)}) << c.name;
    const std::string bytes = read_bytes(dir.database());
    const auto modified = fs::last_write_time(dir.database());

    // Each round closes its connection, so what closing might write is checked as well as what
    // reading might.
    for (int i = 0; i < 3; ++i) {
      EventDatabase db = EventDatabase::open(dir.database());
      EXPECT_EQ(db.one("SELECT COUNT(*) FROM events"), 1) << c.name;
      db.exec("CREATE TEMP TABLE scratch AS SELECT * FROM events");
      EXPECT_TRUE(db.has_table("events")) << c.name;
    }
    EXPECT_EQ(dir.entries(), entries) << c.name;
    EXPECT_EQ(read_bytes(dir.database()), bytes) << c.name;
    EXPECT_EQ(fs::last_write_time(dir.database()), modified) << c.name;
  }
}

TEST(EventDatabaseTrace, ReadsWhatAWriteAheadLogHolds) {
  // While the bot has the database open in WAL mode, recent rows live in its
  // -wal file; the read sees them and leaves the bot's files as they were.
  TempWorkdir dir;
  write_database(dir.database(), "PRAGMA journal_mode = WAL;" + std::string(kBotSchema));
  sqlite3* bot = nullptr;
  ASSERT_EQ(sqlite3_open(dir.database().string().c_str(), &bot), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(bot,
                         "PRAGMA wal_autocheckpoint = 0;"
                         "INSERT INTO events(kind) VALUES ('like'), ('gift');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::vector<std::string> entries = dir.entries();
  // The database, its -wal and its -shm file: with both log files there, the read goes through the
  // bot's own log.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(EventDatabase::open(dir.database()).one("SELECT COUNT(*) FROM events"), 2);
  EXPECT_EQ(dir.entries(), entries);
  // Closed only after the comparison, since the last connection to close copies the log into the
  // file and removes it.
  sqlite3_close(bot);
}

// A writer in WAL mode that is killed leaves its last commits in the -wal
// file alone, and no -shm file when it kept its wal-index in its own memory
// or the folder was copied without it. The read finds what SQLite finds in
// that log, without making the -shm file that SQLite would.
TEST(EventDatabaseTrace, ReadsTheLogOfAKilledWriterAsSqliteDoesAndLeavesItsFiles) {
  for (const KilledWriterCase& c : killed_writer_cases()) {
    TempWorkdir dir;
    ASSERT_NO_THROW(leave_killed_writer(dir, c)) << c.name;
    const FolderBytes before(dir);
    // The database and its log without a -shm file, the state in which the wal-index must be
    // rebuilt in memory.
    ASSERT_EQ(before.files.size(), 2u) << c.name;

    std::string failure;
    try {
      EventDatabase db = EventDatabase::open(dir.database());
      EXPECT_EQ(db.one("SELECT COUNT(*) FROM events"), c.events) << c.name;
      // Whatever other connections the read has see the same rows.
      if (std::optional<EventDatabase> other = db.follower()) {
        EXPECT_EQ(other->one("SELECT COUNT(*) FROM events"), c.events) << c.name;
      }
      // Nobody writes during the test, so the log's size and time still match those noted at the
      // first statement.
      EXPECT_FALSE(db.may_be_torn()) << c.name;
    } catch (const DatabaseError& e) {
      failure = e.what();
    }
    // Checked for every case: failure stays empty when nothing was thrown, so a case that should
    // fail cannot pass by reading rows.
    EXPECT_EQ(failure, c.failure) << c.name;
    EXPECT_EQ(FolderBytes(dir), before) << c.name;
  }
}

// Left unencoded in the URI, "?" would start the options, "#" would end the path, and "%20" would
// turn into a space. Each would lead SQLite to another path than the folder made here.
TEST(EventDatabaseTrace, OddFolderNamesStayPath) {
  TempWorkdir dir;
#ifdef _WIN32
  const fs::path folder = dir.path() / "a&mode=rwc#b%20c";  // "?" is no name character here
#else
  const fs::path folder = dir.path() / "a?mode=rwc#b%20c";
#endif
  fs::create_directory(folder);
  write_database(folder / EVENT_DATABASE_FILE, std::string(kBotSchema));
  EXPECT_EQ(EventDatabase::open(folder / EVENT_DATABASE_FILE).one("SELECT COUNT(*) FROM lives"), 0);
  EXPECT_THROW(EventDatabase::open(folder / "missing.db"), DatabaseError);
  // Asked after the failed open, this also shows that the attempt did not create the file.
  EXPECT_FALSE(exists_or_unknown(folder / "missing.db"));
}

}  // namespace
}  // namespace launcher
