// Reads while another process writes rows into the database, as the live
// bot does during a live: eight analyses at once beside a writer that keeps
// the file open, and plain reads beside one that opens and closes it for
// each write.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "launcher/analytics/analysis_report.h"
#include "launcher/sqlite_reading/test_database.h"
#include "launcher/analytics/viewer_profile.h"

namespace launcher {
namespace {

constexpr int kReaders = 8;
constexpr int kRowsPerWrite = 40;

// The writer: its own connection in its own process, inserting rows in small
// transactions (40 rows every few milliseconds) until the parent closes `stop`; it reports its first commit
// on `committed`. Exit status 0 when every write went through.
[[noreturn]] void write_rows_until_stopped(const std::string& file, int stop, int committed) {
  sqlite3* db = nullptr;
  int status = 1;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    std::string insert = "BEGIN;";
    for (int i = 0; i < kRowsPerWrite; ++i) {
      insert +=
          "INSERT INTO events(ts, kind, viewer, gift, coins, count, hour, date, live_id, account) "
          "VALUES ('2025-04-01 21:00:00', 'gift', 'writer', 'Rose', 5, 1, 21, '2025-04-01', 3, "
          "'talvik');";
    }
    insert += "COMMIT;";
    status = 0;
    bool first = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      pollfd poll_stop{stop, POLLIN, 0};
      if (poll(&poll_stop, 1, 0) != 0 || std::chrono::steady_clock::now() > deadline) break;
      if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        status = 2;
        break;
      }
      const char byte = 1;
      if (first && write(committed, &byte, 1) != 1) break;
      first = false;
      // A busy live, far beyond the bot's pace, with the short gaps between
      // its writes that let readers in.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sqlite3_close(db);
  }
  _exit(status);
}

// A bot that opens the database for each write and closes it again: on its
// close it copies the log into the database file and removes the -wal and
// -shm files, and a checkpoint after every write copies the log into the
// file while the bot still has it open. Runs until `stop` is closed; exit status 0 when every write
// went through.
[[noreturn]] void reopen_and_write_until_stopped(const std::string& file, int stop) {
  int status = 0;
  const std::string insert =
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kRowsPerWrite) +
      ") INSERT INTO events(kind, viewer, message) "
      "SELECT 'comment', 'v' || (abs(random()) % 500), hex(randomblob(60)) FROM n; COMMIT;";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pollfd poll_stop{stop, POLLIN, 0};
    if (poll(&poll_stop, 1, 0) != 0 || std::chrono::steady_clock::now() > deadline) break;
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) status = 1;
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 1", nullptr, nullptr, nullptr) != SQLITE_OK)
      status = 4;
    if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) status = 2;
    if (sqlite3_close(db) != SQLITE_OK) status = 3;
    if (status != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  _exit(status);
}

// Runs `reads` while a forked writer runs `writer` on the database.
template <typename Writer, typename Reads>
void while_another_process_writes(const std::filesystem::path& file, Writer writer, Reads reads) {
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(stop[1]);
    writer(file.string(), stop[0]);
  }
  close(stop[0]);
  reads();
  close(stop[1]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(AnalyticsConcurrency, ReadsAreWholeWhileTheBotOpensWritesAndCloses) {
  TempWorkdir dir;
  write_database(dir.database(), "PRAGMA journal_mode = WAL;" + std::string(kBotSchema) +
                                     "INSERT INTO events(kind) VALUES ('like');");
  // The same file through a link: its log lies beside the file, not the link.
  const std::filesystem::path link = dir.path() / "link.db";
  std::filesystem::create_symlink(dir.database(), link);
  int reads = 0;
  while_another_process_writes(dir.database(), reopen_and_write_until_stopped, [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
      for (const std::filesystem::path& file : {dir.database(), link}) {
        ++reads;
        try {
          // Every statement of a request reads the state of its first,
          // whatever the bot commits meanwhile (a read that the bot's
          // checkpoint may have torn is read again).
          const std::array<std::int64_t, 3> figures =
              read_one_state(file, kBusyTime, [](EventDatabase& db) {
                const std::int64_t events = db.one("SELECT COUNT(*) FROM events");
                db.rows("SELECT SUM(length(message)) FROM events");
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const std::int64_t again = db.one("SELECT COUNT(*) FROM events");
                const std::int64_t recent = db.one(
                    "SELECT COUNT(*) FROM (SELECT id FROM events ORDER BY id DESC LIMIT 50)");
                return std::array<std::int64_t, 3>{events, again, recent};
              });
          const auto [events, again, recent] = figures;
          ASSERT_EQ((events - 1) % kRowsPerWrite, 0) << events << " after " << reads;
          ASSERT_EQ(again, events) << "after " << reads;
          ASSERT_EQ(recent, std::min<std::int64_t>(events, 50)) << "after " << reads;
        } catch (const DatabaseError& e) {
          FAIL() << file << ": " << e.what() << " after " << reads << " reads";
        }
      }
    }
  });
  EXPECT_GT(reads, 50);
}

TEST(AnalyticsConcurrency, ReadThroughALinkSeesWhatTheLogHolds) {
  TempWorkdir dir;
  write_database(dir.database(), "PRAGMA journal_mode = WAL;" + std::string(kBotSchema));
  const std::filesystem::path link = dir.path() / "link.db";
  std::filesystem::create_symlink(dir.database(), link);
  sqlite3* bot = nullptr;
  ASSERT_EQ(sqlite3_open(dir.database().string().c_str(), &bot), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(bot,
                         "PRAGMA wal_autocheckpoint = 0;"
                         "INSERT INTO events(kind) VALUES ('like'), ('gift');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::vector<std::string> entries = dir.entries();
  EXPECT_EQ(EventDatabase::open(link).one("SELECT COUNT(*) FROM events"), 2);
  EXPECT_EQ(dir.entries(), entries);
  sqlite3_close(bot);
}

TEST(AnalyticsConcurrency, EveryAnswerIsCompleteWhileTheBotWrites) {
  for (const char* journal_mode : {"DELETE", "WAL"}) {
    TempWorkdir dir;
    write_database(dir.database(), "PRAGMA journal_mode = " + std::string(journal_mode) + ";" +
                                       std::string(kBotSchema) + std::string(kSampleRows));

    int stop[2], committed[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(committed), 0);
    const pid_t writer = fork();
    ASSERT_NE(writer, -1);
    if (writer == 0) {
      close(stop[1]);
      close(committed[0]);
      write_rows_until_stopped(dir.database().string(), stop[0], committed[1]);
    }
    close(stop[0]);
    close(committed[1]);
    char byte = 0;
    ASSERT_EQ(read(committed[0], &byte, 1), 1) << "the writer never committed";

    Json reports[kReaders];
    Json profiles[kReaders];
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&, i] {
        reports[i] = analyse(dir.path());
        profiles[i] = profile(dir.path(), "writer");
      });
    }
    for (std::thread& reader : readers) reader.join();

    close(stop[1]);
    int status = -1;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    close(committed[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << journal_mode;

    for (int i = 0; i < kReaders; ++i) {
      const Json& report = reports[i];
      ASSERT_FALSE(report.contains("error")) << journal_mode << ": " << report["error"];
      EXPECT_EQ(report.size(), 14u) << journal_mode;
      EXPECT_EQ(report["has_db"], true) << journal_mode;
      EXPECT_EQ(report["totals"].size(), 8u) << journal_mode;
      // The sample's 13 events plus whole transactions of the writer.
      const std::int64_t events = report["totals"]["events"];
      EXPECT_EQ((events - 13) % kRowsPerWrite, 0) << journal_mode << ": " << events;
      EXPECT_GE(events, 13 + kRowsPerWrite) << journal_mode;
      EXPECT_EQ(report["lives"].size(), 3u) << journal_mode;
      EXPECT_EQ(report["items"].size(), 4u) << journal_mode;
      EXPECT_EQ(report["recent"].size(), 50u) << journal_mode;

      const Json& viewer = profiles[i];
      ASSERT_FALSE(viewer.contains("error")) << journal_mode << ": " << viewer["error"];
      EXPECT_EQ(viewer["found"], true) << journal_mode;
      EXPECT_EQ(viewer["summary"].size(), 11u) << journal_mode;
      // One copy of the viewer's rows feeds every figure: they agree.
      const std::int64_t rows = viewer["summary"]["events"];
      EXPECT_EQ(viewer["recent"].size(), static_cast<std::size_t>(std::min<std::int64_t>(rows, 60)))
          << journal_mode;
      EXPECT_EQ(rows % kRowsPerWrite, 0) << journal_mode;
    }
    const std::vector<std::string> entries = dir.entries();
    EXPECT_EQ(entries, std::vector<std::string>{"tiktok_events.db"}) << journal_mode;
  }
}

}  // namespace
}  // namespace launcher

#endif  // _WIN32
