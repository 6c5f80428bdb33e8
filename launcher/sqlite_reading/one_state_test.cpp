// Every connection of one request reads one committed state of the file,
// whatever a writer commits meanwhile: the request's first connection and
// its followers, in each way the file can be read. A state read from the
// main file alone, that a writer may have changed under it, is told and read
// again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "launcher/sqlite_reading/event_database.h"
#include "launcher/sqlite_reading/test_database.h"

namespace launcher {
namespace {

Json count_of(EventDatabase &db) { return db.one("SELECT COUNT(*) FROM events"); }

// A writer of its own connection, as the bot; SQLite's result code of each
// write.
class Writer {
 public:
  explicit Writer(const std::filesystem::path &file) { sqlite3_open(file.string().c_str(), &db_); }
  ~Writer() { close(); }
  int write(const char *sql = "INSERT INTO events(kind) VALUES ('like'), ('gift')") {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  }
  void close() {
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3 *db_ = nullptr;
};

TEST(OneState, EveryConnectionOfARequestReadsTheStateItsFirstReadFound) {
  static const struct {
    const char *name;
    const char *journal_mode;
    // The writer keeps the file open before the request, so its log files
    // are there; otherwise it opens it after the request's first read.
    bool log_files_present;
    // Whether the writer can commit during the request: not beside the
    // shared lock of a rollback journal.
    bool writer_commits;
    // Whether the request must read again: it read the main file alone and
    // a writer has started a log beside it.
    bool may_be_torn;
  } kCases[] = {
      {"rollback journal", "DELETE", false, false, false},
      {"log files present", "WAL", true, true, false},
      {"main file alone", "WAL", false, true, true},
  };
  for (const auto &c : kCases) {
    TempWorkdir dir;
    write_database(dir.database(), std::string("PRAGMA journal_mode = ") + c.journal_mode + ";" +
                                       std::string(kBotSchema) +
                                       "INSERT INTO events(kind) VALUES ('like');");
    std::optional<Writer> writer;
    if (c.log_files_present) {
      writer.emplace(dir.database());
      ASSERT_EQ(writer->write("PRAGMA wal_autocheckpoint = 0"), SQLITE_OK) << c.name;
      ASSERT_EQ(writer->write(), SQLITE_OK) << c.name;
    }
    EventDatabase db = EventDatabase::open(dir.database(), std::chrono::milliseconds(200));
    const Json before = count_of(db);
    std::optional<EventDatabase> early = db.follower();
    ASSERT_TRUE(early.has_value()) << c.name;

    if (!writer) writer.emplace(dir.database());
    ASSERT_EQ(writer->write("PRAGMA busy_timeout = 0"), SQLITE_OK) << c.name;
    EXPECT_EQ(writer->write() == SQLITE_OK, c.writer_commits) << c.name;
    if (c.writer_commits) {
      // Again after a checkpoint into the main file.
      ASSERT_EQ(writer->write("PRAGMA wal_checkpoint(PASSIVE)"), SQLITE_OK) << c.name;
      ASSERT_EQ(writer->write(), SQLITE_OK) << c.name;
    }
    std::optional<EventDatabase> late = db.follower();
    ASSERT_TRUE(late.has_value()) << c.name;
    EXPECT_EQ(db.may_be_torn(), c.may_be_torn) << c.name;
    if (!c.may_be_torn) {
      EXPECT_EQ(count_of(db), before) << c.name;
      EXPECT_EQ(count_of(*early), before) << c.name;
      EXPECT_EQ(count_of(*late), before) << c.name;
    }

    // A new request reads the state as it is now.
    const Json now = EventDatabase::open(dir.database()).one("SELECT COUNT(*) FROM events");
    EXPECT_EQ(now, before.get<int>() + (c.writer_commits ? 4 : 0)) << c.name;
  }
}

TEST(OneState, ATornReadIsReadAgainThroughTheLogTheWriterLeft) {
  TempWorkdir dir;
  write_database(dir.database(), "PRAGMA journal_mode = WAL;" + std::string(kBotSchema) +
                                     "INSERT INTO events(kind) VALUES ('like');");
  int reads = 0;
  const Json count = read_one_state(dir.database(), kBusyTime, [&](EventDatabase &db) {
    const Json found = count_of(db);
    if (++reads == 1) {
      // A bot opens, writes and closes during the first read: the lock of
      // the read keeps its log in place.
      Writer writer(dir.database());
      EXPECT_EQ(writer.write(), SQLITE_OK);
    }
    return found;
  });
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(count, 3);
}

TEST(OneState, AFailureOfATornReadIsReadAgainAndOfAWholeOneIsThrown) {
  for (const bool writer_comes : {true, false}) {
    TempWorkdir dir;
    write_database(dir.database(), "PRAGMA journal_mode = WAL;" + std::string(kBotSchema));
    int reads = 0;
    std::string failure;
    try {
      const Json count = read_one_state(dir.database(), kBusyTime, [&](EventDatabase& db) {
        const Json found = count_of(db);
        if (++reads == 1) {
          if (writer_comes) Writer(dir.database()).write();
          // What a read over pages a checkpoint rewrote meets.
          throw DatabaseError(sqlite3_errstr(SQLITE_CORRUPT), SQLITE_CORRUPT);
        }
        return found;
      });
      EXPECT_EQ(count, 2) << writer_comes;
    } catch (const DatabaseError& e) {
      failure = e.what();
    }
    EXPECT_EQ(reads, writer_comes ? 2 : 1) << writer_comes;
    EXPECT_EQ(failure, writer_comes ? "" : "database disk image is malformed") << writer_comes;
  }
}

TEST(OneState, AReadThroughAPrivateIndexIsReadAgainWhenAWriterComes) {
  // A killed writer's log without its -shm file is read through an index no
  // writer sees: a bot that comes during the read may copy the log into the
  // file under it, whether it writes or only checkpoints.
  static const struct {
    const char *name;
    const char *sql;
    Json count;  // as read again through the log the bot left
  } kCases[] = {
      {"bot writes", "INSERT INTO events(kind) VALUES ('like'), ('gift')", 5},
      {"bot only checkpoints", "PRAGMA wal_checkpoint(PASSIVE)", 3},
  };
  for (const auto &c : kCases) {
    TempWorkdir dir;
    write_killed_writer(dir,
                        "PRAGMA journal_mode = WAL;" + std::string(kBotSchema) +
                            "INSERT INTO events(kind) VALUES ('like');",
                        "INSERT INTO events(kind) VALUES ('like'), ('gift');");
    int reads = 0;
    const Json count = read_one_state(dir.database(), kBusyTime, [&](EventDatabase &db) {
      const Json found = count_of(db);
      if (++reads == 1) {
        EXPECT_EQ(found, 3) << c.name;
        EXPECT_EQ(Writer(dir.database()).write(c.sql), SQLITE_OK) << c.name;
      }
      return found;
    });
    EXPECT_EQ(reads, 2) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }
}

TEST(OneState, AReadTornEveryTimeEndsLocked) {
  TempWorkdir dir;
  write_database(dir.database(), "PRAGMA journal_mode = WAL;" + std::string(kBotSchema));
  int reads = 0;
  try {
    read_one_state(dir.database(), kBusyTime, [&](EventDatabase &db) {
      ++reads;
      const Json found = count_of(db);
      // A writer comes during each read; its shared-memory file is gone
      // before the next read, which reads the main file alone again.
      Writer(dir.database()).write();
      std::filesystem::remove(std::filesystem::path(dir.database()) += "-shm");
      return found;
    });
    ADD_FAILURE() << "no failure";
  } catch (const DatabaseError &e) {
    EXPECT_EQ(std::string(e.what()), "database is locked");
    EXPECT_EQ(e.code(), SQLITE_BUSY);
  }
  EXPECT_EQ(reads, kReadAttempts);
}

// SQLite reads the file's header when it opens a connection, before any
// lock, and the file is read ahead from there: a writer that commits before
// the first statement locks the file must be seen whole, not mixed with the
// pages read ahead at the open (the first pages of the file, its header
// among them, are where a journal's writer changes them in place).
TEST(OneState, TheStateLockedIsReadNotTheOneFoundAtTheOpen) {
  for (const char *mode : {"DELETE", "WAL"}) {
    TempWorkdir dir;
    write_database(dir.database(),
                   std::string("PRAGMA journal_mode = ") + mode + ";" + std::string(kBotSchema) +
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < 20000) INSERT INTO events(kind, coins) SELECT 'gift', 1 FROM n;");
    EventDatabase db = EventDatabase::open(dir.database());
    Writer writer(dir.database());
    ASSERT_EQ(writer.write("UPDATE events SET coins = 2; PRAGMA wal_checkpoint(TRUNCATE)"),
              SQLITE_OK);
    writer.close();
    EXPECT_EQ(db.one("SELECT SUM(coins) FROM events"), 40000) << mode;
  }
}

}  // namespace
}  // namespace launcher
