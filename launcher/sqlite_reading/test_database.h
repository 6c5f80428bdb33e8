// Test support for the analytics: temporary work folders, and small event
// databases written with the SQLite C API. Each object belongs to one thread.
#ifndef LAUNCHER_SQLITE_READING_TEST_DATABASE_H_
#define LAUNCHER_SQLITE_READING_TEST_DATABASE_H_

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;

namespace launcher {

// The live bot's three tables, as it declares them.
inline constexpr std::string_view kBotSchema =
    "CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, kind TEXT, viewer TEXT, "
    "gift TEXT, coins INTEGER, count INTEGER, message TEXT, hour INTEGER, date TEXT, "
    "live_id INTEGER, account TEXT);"
    "CREATE TABLE lives(id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT, start_ts TEXT, "
    "end_ts TEXT);"
    "CREATE TABLE challenge_results(id INTEGER PRIMARY KEY AUTOINCREMENT, item_id TEXT, "
    "item_name TEXT, outcome TEXT, seconds REAL);";

// Three lives and thirteen events with the edge cases of the figures: null
// counts, coins, viewers, gift names, hours and days, a live without events,
// a running live, an unknown kind; and challenge items with and without wins.
inline constexpr std::string_view kSampleRows =
    "INSERT INTO lives(id, account, start_ts, end_ts) VALUES "
    "(1, 'talvik', '2025-03-01 20:00:00', '2025-03-01 22:00:00'),"
    "(2, 'talvik', '2025-03-02 20:00:00', '2025-03-02 22:00:00'),"
    "(3, 'other', '2025-03-03 20:00:00', NULL);"
    "INSERT INTO events(ts, kind, viewer, gift, coins, count, message, hour, date, live_id, "
    "account) VALUES "
    "('2025-03-01 20:00:01', 'like', 'ann', NULL, NULL, 5, NULL, 20, '2025-03-01', 1, 'talvik'),"
    "('2025-03-01 20:00:02', 'like', 'ann', NULL, NULL, NULL, NULL, 20, '2025-03-01', 1, 'talvik'),"
    "('2025-03-01 20:00:03', 'like', 'bob', NULL, NULL, NULL, NULL, 20, '2025-03-01', 1, 'talvik'),"
    "('2025-03-01 20:00:04', 'gift', 'ann', 'Rose', 1, NULL, NULL, 20, '2025-03-01', 1, 'talvik'),"
    "('2025-03-01 20:00:05', 'gift', NULL, 'Lion', 500, 2, NULL, 20, '2025-03-01', 1, 'talvik'),"
    "('2025-03-01 21:00:00', 'gift', 'cat', 'Rose', NULL, 3, NULL, 21, '2025-03-01', 1, 'talvik'),"
    "('2025-03-01 21:00:01', 'comment', 'cat', NULL, NULL, NULL, 'salut', 21, '2025-03-01', 1, "
    "'talvik'),"
    "('2025-03-01 21:00:02', 'comment', 'cat', NULL, NULL, NULL, NULL, 21, '2025-03-01', 1, "
    "'talvik'),"
    "('2025-03-01 21:00:03', 'follow', 'dan', NULL, NULL, NULL, NULL, 21, '2025-03-01', 1, "
    "'talvik'),"
    "('2025-03-03 20:00:00', 'share', 'ann', NULL, NULL, NULL, NULL, 20, '2025-03-03', 3, 'other'),"
    "('2025-03-03 20:00:01', 'join', 'eve', NULL, NULL, NULL, NULL, 20, '2025-03-03', 3, 'other'),"
    "('2025-03-03 20:00:02', 'gift', 'bob', NULL, 30, NULL, NULL, 20, '2025-03-03', 3, 'other'),"
    "('2025-03-03 20:00:03', 'like', 'cat', NULL, NULL, 2, NULL, NULL, NULL, NULL, NULL);"
    "INSERT INTO challenge_results(item_id, item_name, outcome, seconds) VALUES "
    "('a', 'Diamond', 'win', 12.0), ('a', 'Diamond', 'win', 12.5), ('a', 'Diamond', 'miss', 30.0),"
    "('a', 'Diamond', 'skip', NULL), ('b', 'Bed', 'miss', 5.0), ('b', 'Bed', 'skipok', 7.0),"
    "('b', 'Bed', 'skip', NULL), ('c', 'Apple', 'win', 187.25), ('d', NULL, 'win', 999.0),"
    "('e', 'Egg', 'lost', 3.0), ('e', 'Egg', 'win', 1.0);";

// Runs an SQL script on the file, creating it when missing. Throws
// std::runtime_error with SQLite's message.
void write_database(const std::filesystem::path& file, std::string_view sql);

// A fresh folder below the system's temporary folder, removed with its
// content by the destructor.
class TempWorkdir {
 public:
  TempWorkdir();
  ~TempWorkdir();
  TempWorkdir(const TempWorkdir&) = delete;
  TempWorkdir& operator=(const TempWorkdir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path database() const;

  void write(std::string_view name, std::string_view bytes) const;
  // Names of the folder's entries, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// The files a writer in WAL mode leaves in `dir` when it is killed: a
// database made by `setup` (which leaves no log), then `writes` run by a
// connection that never copies its log into the file, whose database and
// -wal files are copied into `dir` while it is still open, without any
// -shm file. Throws std::runtime_error with SQLite's message.
void write_killed_writer(const TempWorkdir& dir, std::string_view setup, std::string_view writes);

// The -wal file of a killed writer as a case leaves it, beside a main file
// of one row.
enum class KilledLog {
  as_left,
  emptied,
  last_frame_cut,
  garbage,
  unknown_version,
  beside_empty_file,
};
struct KilledWriterCase {
  const char* name;
  std::string writes;
  KilledLog log;
  int events;           // with the one row of the main file
  std::string failure;  // SQLite's, when it cannot read the log
};
// What a read of each finds: what SQLite finds in the log.
const std::vector<KilledWriterCase>& killed_writer_cases();
// Leaves the files of `killed` in `dir`: the bot's schema in WAL mode with
// one row, then the writes in the log, changed as the case says, and no
// -shm file.
void leave_killed_writer(const TempWorkdir& dir, const KilledWriterCase& killed);

// The names and bytes of every file of a folder, to tell that a read left it
// as it was.
struct FolderBytes {
  explicit FolderBytes(const TempWorkdir& dir);
  bool operator==(const FolderBytes&) const = default;
  std::vector<std::pair<std::string, std::string>> files;
};

// Holds an exclusive lock on the database, as a writer in the middle of a
// long transaction does, and lets it go after `held`.
class ExclusiveLock {
 public:
  ExclusiveLock(const std::filesystem::path& file, std::chrono::milliseconds held);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  sqlite3* db_ = nullptr;
  std::thread release_;
};

}  // namespace launcher

#endif  // LAUNCHER_SQLITE_READING_TEST_DATABASE_H_
