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
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view EVENT_DATABASE_FILE = "tiktok_events.db";

// How long one request waits, in all, for another process's lock.
inline constexpr std::chrono::milliseconds kBusyTime{5000};

// A failed open or statement; what() is SQLite's message text, or ours for a
// value that cannot be passed on (text that is not UTF-8, a BLOB, a real that
// is not finite).
class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const std::string& message, int code = SQLITE_ERROR)
      : std::runtime_error(message), code_(code) {}

  // SQLite's result code (SQLITE_BUSY for a lock held too long).
  int code() const { return code_; }

  // A statement that cannot run as written (a missing table or column, a
  // value without JSON form), as opposed to a state of the file: locked,
  // damaged or unreadable.
  bool is_statement_error() const { return (code_ & 0xFF) == SQLITE_ERROR; }

 private:
  int code_;
};

// True when anything (a file, a folder, a link to one) is at `file`, and when
// the path cannot be examined: opening it then reports why.
bool exists_or_unknown(const std::filesystem::path& file);

// The read-only "file:" URI under which SQLite opens `file`: the absolute
// path, percent-encoded; on Windows with the drive or share in URI form.
std::string sqlite_file_uri(const std::filesystem::path& file);

// The value of a column as the panel passes it on: INTEGER as a JSON integer,
// REAL as a JSON number, TEXT as a JSON string, NULL as null. Throws
// DatabaseError for text that is not valid UTF-8, a BLOB or a non-finite real,
// naming `column`.
Json text_value(std::string_view bytes, std::string_view column);
Json real_value(double value, std::string_view column);

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// A prepared statement with its parameters bound, stepped row by row.
class Statement {
 public:
  // True when a row is ready; false once the rows are done. Throws
  // DatabaseError with SQLite's message.
  bool step();

  int type(int column) const { return sqlite3_column_type(statement_.get(), column); }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }
  double real(int column) const { return sqlite3_column_double(statement_.get(), column); }
  // The raw bytes of a TEXT value; valid until the next step.
  std::string_view text(int column) const;
  Json value(int column) const;
  std::vector<Json> row() const;

 private:
  friend class EventDatabase;
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement_;
};

using Row = std::vector<Json>;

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
