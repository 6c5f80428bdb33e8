// The live card refreshed while another process writes the live's rows, as
// the bot does: every answer whole (a number of whole transactions) and
// never mixing what was kept with a file changed under it.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "launcher/analytics/live_card.h"
#include "launcher/analytics/local_time.h"
#include "launcher/sqlite_reading/test_database.h"

namespace launcher {
namespace {

constexpr int kRowsPerWrite = 20;

// Opens the file, appends one transaction of gifts (5 coins each, of 50
// viewers) to live 2, closes it; every tenth time it also copies the log
// into the file and, every 25th, vacuums it. Until `stop` is closed; exit
// status 0 when every write went through.
[[noreturn]] void write_gifts_until_stopped(const std::string& file, int stop) {
  int status = 0;
  const std::string insert =
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kRowsPerWrite) +
      ") INSERT INTO events(ts, kind, viewer, gift, coins, count, live_id, account) "
      "SELECT '2025-03-10 20:10:00', 'gift', 'v' || (abs(random()) % 50), 'Rose', 5, 1, 2, "
      "'talvik' FROM n; COMMIT;";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 1;; ++round) {
    pollfd poll_stop{stop, POLLIN, 0};
    if (poll(&poll_stop, 1, 0) != 0 || std::chrono::steady_clock::now() > deadline) break;
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) status = 1;
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) status = 2;
    const char* also = round % 25 == 0   ? "VACUUM"
                       : round % 10 == 0 ? "PRAGMA wal_checkpoint(TRUNCATE)"
                                         : nullptr;
    if (also && sqlite3_exec(db, also, nullptr, nullptr, nullptr) != SQLITE_OK) status = 4;
    if (sqlite3_close(db) != SQLITE_OK) status = 3;
    if (status != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  _exit(status);
}

void read_while_the_bot_writes(const char* journal_mode) {
  {
    TempWorkdir dir;
    write_database(dir.database(),
                   "PRAGMA journal_mode = " + std::string(journal_mode) + ";" +
                       std::string(kBotSchema) +
                       "INSERT INTO lives(id, account, start_ts, end_ts) VALUES "
                       "(1, 'talvik', '2025-03-08 20:00:00', '2025-03-08 22:00:00'), "
                       "(2, 'talvik', '2025-03-10 20:00:00', NULL);"
                       "INSERT INTO events(ts, kind, viewer, coins, count, live_id) VALUES "
                       "('2025-03-08 20:05:00', 'gift', 'old', 7, 1, 1);");
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const pid_t writer = fork();
    ASSERT_NE(writer, -1);
    if (writer == 0) {
      close(stop[1]);
      write_gifts_until_stopped(dir.database().string(), stop[0]);
    }
    close(stop[0]);

    LiveCard card;
    const std::int64_t now = *local_seconds("2025-03-10 21:00:00");
    std::int64_t gifts_before = 0;
    int reads = 0, added = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until && !testing::Test::HasFailure()) {
      const Json shown = card.read(dir.path(), true, now);
      ++reads;
      added += card.last_read().way == LiveCardRead::Way::kAdded;
      ASSERT_FALSE(shown.contains("error")) << journal_mode << ": " << shown["error"];
      const Json& live = shown["live"];
      const std::int64_t gifts = live["gifts"];
      EXPECT_EQ(gifts % kRowsPerWrite, 0)
          << journal_mode << " after " << reads << ", read "
          << static_cast<int>(card.last_read().way) << " " << card.last_read().rows << ": "
          << shown.dump();
      EXPECT_EQ(live["coins"], 5 * gifts) << journal_mode;
      EXPECT_GE(gifts, gifts_before) << journal_mode;
      EXPECT_LE(live["viewers"], 50);
      EXPECT_EQ(shown["previous"]["coins"], 7) << journal_mode;
      gifts_before = gifts;
    }
    close(stop[1]);
    int status = -1;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const Json last = card.read(dir.path(), true, now);
    const Json all = EventDatabase::open(dir.database())
                         .one("SELECT SUM(count) FROM events WHERE live_id = 2");
    EXPECT_EQ(last["live"]["gifts"], all) << journal_mode;
    EXPECT_GT(reads, 20) << journal_mode;
    EXPECT_GT(added, 0) << journal_mode;
  }
}

TEST(LiveCardConcurrency, EveryAnswerIsWholeWhileTheBotOpensWritesAndCloses) {
  read_while_the_bot_writes("WAL");
}

// A file in rollback journal mode, its writer opening and closing it for
// each write: the writer changes the file in place, so a piece read ahead
// before the read's lock would mix two states.
TEST(LiveCardConcurrency, EveryAnswerIsWholeInRollbackJournalMode) {
  read_while_the_bot_writes("DELETE");
}

}  // namespace
}  // namespace launcher

#endif  // _WIN32
