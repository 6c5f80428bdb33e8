/*
 * Runs the read-only event database against real SQLite files in temporary folders: where opening
 * fails, how values and parameters convert, what a lock or a write-ahead log means for a read, and
 * that reading leaves the folder as it was. The fixture's tests start from the same three rows, on
 * which their expected counts rest. The trace tests build their own databases, record the folder
 * before the first read and compare it once their reading connections are closed again.
 */
#include "launcher/analytics/event_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

#include "launcher/analytics/analysis_report.h"
#include "launcher/analytics/test_database.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends untranslated, so equal strings mean equal bytes; a file that cannot
// be opened reads as "". On POSIX, closing the stream drops the locks this process holds on the
// file, so do not call this while a connection of the test has it open.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content; with "" the file stays, at size zero, which the case of the empty
// main file needs.
void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The folder's entries with their sizes, sorted by name.
std::vector<std::pair<std::string, std::uintmax_t>> listing(const TempWorkdir& dir) {
  std::vector<std::pair<std::string, std::uintmax_t>> entries;
  for (const std::string& name : dir.entries()) {
    entries.emplace_back(name, fs::file_size(dir.path() / name));
  }
  return entries;
}

// The error text of a statement run on a fresh connection, or "" when it runs.
std::string failure_of(const fs::path& file, std::string_view sql) {
  // Errors of open() and of the statement come back alike, so a caller that wants the statement's
  // alone has to open the file successfully first, as the test of what is at the path does.
  try {
    EventDatabase db = EventDatabase::open(file);
    db.rows(sql);
  } catch (const DatabaseError& e) {
    return e.what();
  }
  return "";
}

// The first check shows that the path is free, the last that the failed open left neither a
// database nor a file beside it.
TEST(EventDatabase, OpeningNeverCreatesTheFile) {
  TempWorkdir dir;
  EXPECT_FALSE(exists_or_unknown(dir.database()));
  EXPECT_THROW(EventDatabase::open(dir.database()), DatabaseError);
  EXPECT_TRUE(dir.entries().empty());
}

// SQLite looks at the content only when a statement needs it. An empty file counts as a database
// without tables and a file of other bytes is refused late, so both pass open(); a folder already
// fails there.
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
    // Stays "" when open() succeeds. failure_of() catches the statement's error itself, so the
    // handler below sees only what open() throws.
    std::string open_error;
    try {
      EventDatabase db = EventDatabase::open(dir.database());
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

// Starts each test with one gift and two likes. They include a null viewer and a null coins value,
// and their counts 1, 3 and 4 add up to 8.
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

// The 0 of one() stands for no row at all, while a null inside a row stays null. SUM over no rows
// still yields one row, holding null, and COUNT yields one holding 0.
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
    // Json holds 0 and 0.0 for equal, so the types are compared as well.
    EXPECT_EQ(got.type(), c.expected.type()) << c.name;
  }
}

// The window sum repeats 1 + 3 + 4 = 8 in each row. Comparing the dumped text also pins the
// number's form: an integer that came back as a real would print as 1.0.
TEST_F(EventDatabaseTest, ValuesKeepTheirStorageClass) {
  EventDatabase db = open();
  const std::vector<Row> rows =
      db.rows("SELECT viewer, coins, count, SUM(count) OVER () FROM events ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Json(rows[0]).dump(), R"(["ann",2.5,1,8])");
  EXPECT_EQ(Json(rows[1]).dump(), R"(["bob",null,3,8])");
  EXPECT_TRUE(rows[0][1].is_number_float());
  EXPECT_TRUE(rows[0][2].is_number_integer());
  EXPECT_TRUE(db.rows("SELECT * FROM events WHERE kind = 'share'").empty());
}

TEST_F(EventDatabaseTest, ParametersAreValuesNeverSql) {
  EventDatabase db = open();
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM events WHERE viewer = ?", {"ann"}), 1);
  // Pasted into the SQL text, this value would close the quote and match all three rows; bound, it
  // is a name that no row has.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM events WHERE viewer = ?", {"x' OR '1'='1"}), 0);
  // Text compares by its bytes, so the case of a letter counts.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM events WHERE viewer = ?", {"Ann"}), 0);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM events WHERE coins = ?", {2.5}), 1);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM events WHERE count = ?", {4}), 1);
}

TEST_F(EventDatabaseTest, ValuesWithoutJsonFormFail) {
  // Adds two rows to the fixture's three, hence the 5 at the end. The first is TEXT with the byte
  // ff, which never occurs in UTF-8; the second is a BLOB.
  write_database(dir_.database(),
                 "INSERT INTO events(viewer) VALUES (CAST(x'414243ff' AS TEXT)), (x'00');");
  EventDatabase db = open();
  EXPECT_THROW(db.rows("SELECT viewer FROM events WHERE viewer = CAST(x'414243ff' AS TEXT)"),
               DatabaseError);
  EXPECT_THROW(db.rows("SELECT viewer FROM events WHERE typeof(viewer) = 'blob'"), DatabaseError);
  // The product overflows to infinity, for which JSON has no number.
  EXPECT_THROW(db.rows("SELECT 1e308 * 10"), DatabaseError);
  // Rows that are not read do not fail.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM events"), 5);
}

// SQL itself would take Challenge_Results for the same table, but the name is compared as a
// string, so its case counts. The view is ruled out by its type, and the quote in the last name is
// data, as the name is a bound parameter.
TEST_F(EventDatabaseTest, PresenceTestMatchesTablesByExactName) {
  write_database(dir_.database(), "CREATE VIEW Lives_View AS SELECT 1; DROP TABLE lives;");
  EventDatabase db = open();
  EXPECT_TRUE(db.has_table("challenge_results"));
  EXPECT_FALSE(db.has_table("Challenge_Results"));
  EXPECT_FALSE(db.has_table("lives"));
  EXPECT_FALSE(db.has_table("Lives_View"));
  EXPECT_FALSE(db.has_table("challenge_results' OR '1'='1"));
}

TEST_F(EventDatabaseTest, StatementsThatWriteFail) {
  EventDatabase db = open();
  EXPECT_THROW(db.exec("INSERT INTO events(kind) VALUES ('like')"), DatabaseError);
  EXPECT_THROW(db.exec("CREATE TABLE extra(x)"), DatabaseError);
  // A TEMP table belongs to a database of the connection's own, kept in memory, so a connection
  // that is read-only for the file can still build one.
  db.exec("CREATE TEMP TABLE scratch AS SELECT * FROM events");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM temp.scratch"), 3);
}

TEST_F(EventDatabaseTest, WaitsForAnotherConnectionsLock) {
  // Another connection holds the file locked for a moment, as the live bot
  // does while it writes; the read waits for it instead of failing at once.
  sqlite3* bot = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.database().string().c_str(), &bot), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(bot, "BEGIN EXCLUSIVE; INSERT INTO events(kind) VALUES ('share');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread commit([bot] {
    // Far shorter than the 5000 ms busy timeout that open() sets, so the count outlasts the lock
    // and includes the committed row: 3 + 1 = 4.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(bot, "COMMIT", nullptr, nullptr, nullptr);
  });
  Json count;
  // The macro catches what the read throws. An exception leaving the test here would destroy a
  // thread that is not joined, which ends the whole process.
  EXPECT_NO_THROW(count = open().one("SELECT COUNT(*) FROM events"));
  // The thread uses `bot` until its COMMIT returns, so it is joined before the connection is
  // closed.
  commit.join();
  sqlite3_close(bot);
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
    // The database stands alone, in WAL mode too. That is the state in which open() turns to an
    // immutable connection, as an ordinary one would create the files beside it.
    ASSERT_EQ(entries, std::vector<std::string>{std::string(EVENT_DATABASE_FILE)}) << c.name;
    const std::string bytes = read_bytes(dir.database());
    const auto modified = fs::last_write_time(dir.database());

    // Each round closes its connection at the end, so the next one would also meet anything left
    // behind.
    for (int i = 0; i < 3; ++i) {
      EventDatabase db = EventDatabase::open(dir.database());
      EXPECT_EQ(db.one("SELECT COUNT(*) FROM events"), 1) << c.name;
      db.exec("CREATE TEMP TABLE scratch AS SELECT * FROM events");
      EXPECT_TRUE(db.has_table("events")) << c.name;
    }
    EXPECT_EQ(dir.entries(), entries) << c.name;
    EXPECT_EQ(read_bytes(dir.database()), bytes) << c.name;
    // Would also reveal a write that put the same bytes back.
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
  // Without automatic checkpoints both rows stay in the log, so a read of the main file alone
  // would count 0.
  ASSERT_EQ(sqlite3_exec(bot,
                         "PRAGMA wal_autocheckpoint = 0;"
                         "INSERT INTO events(kind) VALUES ('like'), ('gift');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::vector<std::string> entries = dir.entries();
  // The database with its -wal and -shm files. As both exist, open() keeps its ordinary
  // connection, which reads the log; an immutable one would ignore it.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(EventDatabase::open(dir.database()).one("SELECT COUNT(*) FROM events"), 2);
  EXPECT_EQ(dir.entries(), entries);
  // Closed only after the comparison, because the last connection to close checkpoints the log and
  // removes the files beside the database.
  sqlite3_close(bot);
}

// A writer in WAL mode that is killed leaves its last commits in the -wal
// file alone, and no -shm file when it kept its wal-index in its own memory
// or the folder was copied without it. The read finds what SQLite finds in
// that log, without making the -shm file that SQLite would.
TEST(EventDatabaseTrace, ReadsTheLogOfAKilledWriterAsSqliteDoesAndLeavesItsFiles) {
  // What happens to the log between the writer's end and the first read.
  enum class Log { as_left, emptied, last_frame_cut, garbage, unknown_version, beside_empty_file };
  // Outside a transaction each INSERT commits by itself. With the main file's one row, both
  // commits give 1 + 2 + 1 = 4 events, and the first alone gives 3.
  static constexpr const char* kTwoCommits =
      "INSERT INTO events(kind) VALUES ('like'), ('gift');"
      "INSERT INTO events(kind) VALUES ('share');";
  // Once its commit frame is cut, no complete transaction is left in the log, and the count falls
  // back to the main file's 1.
  static constexpr const char* kOneCommit = "INSERT INTO events(kind) VALUES ('like'), ('gift');";
  static const struct {
    const char* name;
    std::string writes;
    Log log;
    int events;           // with the one row of the main file
    std::string failure;  // SQLite's, when it cannot read the log
  } kCases[] = {
      {"two commits in the log", kTwoCommits, Log::as_left, 4, ""},
      {"writer in exclusive locking mode",
       std::string("PRAGMA locking_mode = EXCLUSIVE;") + kTwoCommits, Log::as_left, 4, ""},
      {"empty log", kTwoCommits, Log::emptied, 1, ""},
      {"last commit frame cut off", kTwoCommits, Log::last_frame_cut, 3, ""},
      {"only commit frame cut off", kOneCommit, Log::last_frame_cut, 1, ""},
      {"log of garbage", kTwoCommits, Log::garbage, 1, ""},
      {"log of a version SQLite does not know", kTwoCommits, Log::unknown_version, 0,
       "unable to open database file"},
      // SQLite deletes the log of an empty main file as a leftover.
      {"log beside an empty main file", kTwoCommits, Log::beside_empty_file, 0,
       "attempt to write a readonly database"},
  };
  for (const auto& c : kCases) {
    TempWorkdir dir;
    write_killed_writer(dir,
                        "PRAGMA journal_mode = WAL;" + std::string(kBotSchema) +
                            "INSERT INTO events(kind) VALUES ('comment');",
                        c.writes);
    const fs::path wal = fs::path(dir.database()) += "-wal";
    std::string log = read_bytes(wal);
    // The log's header takes 32 bytes, so a longer log also holds frames; the changes below index
    // into the header and cut from the end.
    ASSERT_GT(log.size(), 32u) << c.name;
    // A 32-bit word of the log's header, big-endian unless said otherwise.
    const auto word = [&log](std::size_t at, bool big_endian = true) {
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        // Little-endian words are read from their last byte down: at 8 the order is 11, 10, 9, 8,
        // so the highest byte is still shifted in first.
        const auto byte = static_cast<unsigned char>(log[big_endian ? at + i : at + 3 - i]);
        value = value << 8 | byte;
      }
      return value;
    };
    switch (c.log) {
      case Log::as_left:
        break;
      case Log::emptied:
        log.clear();
        break;
      case Log::last_frame_cut:
        // A frame is a 24-byte header and a page of the size the log's
        // header gives.
        log.resize(log.size() - 24 - word(8));
        break;
      case Log::garbage:
        // The length stays and the magic number goes, so SQLite finds no valid log and reads the
        // main file alone.
        log.assign(log.size(), 'x');
        break;
      case Log::beside_empty_file:
        // Only the main file is emptied; the log is written back below with the bytes it had.
        write_bytes(dir.database(), "");
        break;
      case Log::unknown_version: {
        // Byte 7 is the low byte of the version in bytes 4 to 7. The checksum has to be renewed
        // after it, or SQLite would pass over the log as invalid instead of refusing its version.
        log[7] = static_cast<char>(log[7] + 1);
        // The header's checksum, over its first 24 bytes, in the byte order
        // the magic number names, stored big-endian.
        const bool big_endian = (word(0) & 1) != 0;
        std::uint32_t s1 = 0, s2 = 0;
        for (std::size_t at = 0; at < 24; at += 8) {
          // The sums wrap at 32 bits, as the format wants. The second takes in the first just
          // updated, so the two lines cannot change places.
          s1 += word(at, big_endian) + s2;
          s2 += word(at + 4, big_endian) + s1;
        }
        for (int k = 0; k < 4; ++k) {
          // Highest byte first: k = 0 shifts by 24 and k = 3 by 0, which fills bytes 24 to 27 with
          // the first sum and 28 to 31 with the second.
          log[24 + static_cast<std::size_t>(k)] = static_cast<char>(s1 >> (24 - 8 * k));
          log[28 + static_cast<std::size_t>(k)] = static_cast<char>(s2 >> (24 - 8 * k));
        }
        break;
      }
    }
    write_bytes(wal, log);
    // Recorded after the log was altered, so that later differences come from reading alone.
    const auto entries = listing(dir);
    ASSERT_EQ(entries.size(), 2u) << c.name;
    const std::string database_bytes = read_bytes(dir.database());

    // Opening and counting share one handler, so the expected text holds whichever of them fails.
    std::string failure;
    try {
      EventDatabase db = EventDatabase::open(dir.database());
      EXPECT_EQ(db.one("SELECT COUNT(*) FROM events"), c.events) << c.name;
      // Whatever other connections the read has see the same rows.
      if (std::optional<EventDatabase> other = db.follower()) {
        EXPECT_EQ(other->one("SELECT COUNT(*) FROM events"), c.events) << c.name;
      }
      EXPECT_FALSE(db.may_be_torn()) << c.name;
    } catch (const DatabaseError& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failure) << c.name;
    // The report reads the same folder by itself and must reach the same count or the same error;
    // a report without an "error" member gives "" here.
    const Json report = analyse(dir.path());
    EXPECT_EQ(report.value("error", ""), c.failure) << c.name;
    if (c.failure.empty()) {
      EXPECT_EQ(report["totals"]["events"], c.events) << c.name;
    }

    // Checked for the failing cases too, among them the empty main file, whose log SQLite would
    // delete.
    EXPECT_EQ(listing(dir), entries) << c.name;
    EXPECT_EQ(read_bytes(dir.database()), database_bytes) << c.name;
    EXPECT_EQ(read_bytes(wal), log) << c.name;
  }
}

// Left unencoded in the URI, "?" would begin the query, "#" the fragment, and "%20" would turn
// into a space, so SQLite would look for another path.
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
  EXPECT_FALSE(exists_or_unknown(folder / "missing.db"));
}

}  // namespace
}  // namespace launcher
