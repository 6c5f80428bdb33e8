// Read-only access to the live bot's event database: a connection that never
// creates, writes or leaves a file beside the database, waits up to 5 s for
// another process's lock, and runs statements with bound parameters.
//
// One connection per request: an EventDatabase and its statements belong to
// one thread at a time. Separate connections may run on separate threads.
#ifndef LAUNCHER_SQLITE_READING_EVENT_DATABASE_H_
#define LAUNCHER_SQLITE_READING_EVENT_DATABASE_H_

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/sqlite_reading/statement.h"

namespace launcher {

inline constexpr std::string_view EVENT_DATABASE_FILE = "tiktok_events.db";

// How long one request waits, in all, for another process's lock.
inline constexpr std::chrono::milliseconds kBusyTime{5000};

// True when anything (a file, a folder, a link to one) is at `file`, and when
// the path cannot be examined: opening it then reports why.
bool exists_or_unknown(const std::filesystem::path& file);

// The read-only "file:" URI under which SQLite opens `file`: the absolute
// path, percent-encoded; on Windows with the drive or share in URI form.
std::string sqlite_file_uri(const std::filesystem::path& file);

class EventDatabase {
 public:
  // Opens an existing database file read-only. Throws DatabaseError.
  //
  // `busy_time` is the whole wait of this connection for other processes'
  // locks: once it has passed, a statement that meets a lock fails at once
  // with "database is locked".
  //
  // Every statement of the connection, and of its followers, reads the one
  // committed state found at the first statement. A database in rollback
  // journal mode is read under a shared lock held to the end. One in WAL
  // mode whose -wal and -shm files exist is read through them, in one read
  // transaction. Without a -wal file, or with an empty one, it is read from
  // the main file alone, as an immutable file, under a shared lock of its
  // own. A -wal file that holds frames but has no -shm file beside it (left
  // by a killed writer, or by one that keeps its wal-index in memory) is
  // read through, as SQLite reads it, in one read transaction under a
  // shared lock of its own, its wal-index rebuilt in this connection's
  // memory rather than in a new -shm file; such a connection has no
  // followers. In the last two ways a writer that comes meanwhile may copy
  // its log into the file under the read, which may_be_torn() then tells.
  static EventDatabase open(const std::filesystem::path& file,
                            std::chrono::milliseconds busy_time = kBusyTime);

  EventDatabase(EventDatabase&&) noexcept;
  EventDatabase& operator=(EventDatabase&&) noexcept;
  ~EventDatabase();

  // Parameters bind in order to the statement's "?": JSON integers, numbers,
  // strings and null as the same SQLite values.
  Statement prepare(std::string_view sql, const std::vector<Json>& params = {});

  // Every result row, each an ordered tuple of column values.
  std::vector<Row> rows(std::string_view sql, const std::vector<Json>& params = {});

  // The first column of the first row; the integer 0 when there is no row.
  Json one(std::string_view sql, const std::vector<Json>& params = {});

  // Runs a statement that returns no rows (TEMP tables of this connection).
  void exec(std::string_view sql, const std::vector<Json>& params = {});

  // Whether the schema catalogue lists a table of exactly this name.
  bool has_table(std::string_view name);

  // Whether the table's declaration names a collation for any column, or the
  // catalogue holds no such table: its text comparisons may then be more
  // than byte equality.
  bool declares_collation(std::string_view table);

  // The connection, for functions defined on it for one statement. Chooses
  // first how the file is read, as the first statement does: throws
  // DatabaseError.
  sqlite3* connection();

  // Another connection to the same file that reads exactly the state this
  // one reads, for another thread; it must close before this one. Empty
  // when the state cannot be shared (a log that holds no transaction yet, a
  // wal-index in this connection's memory): this connection then does the
  // reading alone. Throws DatabaseError.
  std::optional<EventDatabase> follower();

  // The database file, when it holds every page of the state this
  // connection reads: no log is read (a rollback journal, or WAL mode read
  // alone), so its pages may be read from the file directly for as long as
  // the connection is open. Null otherwise: pages then go through SQLite.
  // Chooses first how the file is read; throws DatabaseError.
  sqlite3_file* main_file_alone();

  // Whether what this connection and its followers have read may mix two
  // states of the file: it was read alone, or through a wal-index of its own,
  // and a writer has since started or changed the log, or made a -shm file,
  // beside it. Read again on a new connection, opened while this one is
  // still open (see read_one_state).
  bool may_be_torn() const;

 private:
  struct Reading;

  EventDatabase(sqlite3* db, std::unique_ptr<Reading> reading);

  // Before the first statement: takes the shared lock and chooses how the
  // file is read. Throws DatabaseError.
  void settle();

  std::unique_ptr<sqlite3, CloseConnection> db_;
  std::unique_ptr<Reading> reading_;
};

// How many times read_one_state reads before it gives up.
inline constexpr int kReadAttempts = 3;

// read(connection) on a new connection to `file`, with its result. When what
// it read may be torn, whether it returned or threw, it reads again, on a
// connection opened while the former one still holds its lock: the writer
// that started a log then cannot remove it, and the next read goes through
// it. Throws DatabaseError ("database is locked" after kReadAttempts torn
// reads) and what `read` throws from a whole read.
template <typename Read>
auto read_one_state(const std::filesystem::path& file, std::chrono::milliseconds busy_time,
                    Read read) {
  std::optional<EventDatabase> former;
  for (int attempt = 1;; ++attempt) {
    EventDatabase db = EventDatabase::open(file, busy_time);
    try {
      auto result = read(db);
      if (!db.may_be_torn()) return result;
    } catch (...) {
      // What a torn read meets ("database disk image is malformed") is no
      // failure of the file.
      if (!db.may_be_torn()) throw;
    }
    if (attempt == kReadAttempts) {
      throw DatabaseError(sqlite3_errstr(SQLITE_BUSY), SQLITE_BUSY);
    }
    former.emplace(std::move(db));
  }
}

}  // namespace launcher

#endif  // LAUNCHER_SQLITE_READING_EVENT_DATABASE_H_
