// How an EventDatabase reads one committed state of the file: the lock it
// takes first, the way it chooses (journal, log, the file alone, a private
// wal-index), the followers that share its state, and whether a writer may
// have torn what it read.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "launcher/sqlite_reading/event_database.h"
#include "launcher/sqlite_reading/read_ahead_vfs.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The main file of a connection, as SQLite holds it. Locks are taken and the
// header read through this handle: opening and closing the file in any other
// way would drop the locks that other connections of this process hold on it.
sqlite3_file* main_file(sqlite3* db) {
  sqlite3_file* handle = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &handle) != SQLITE_OK ||
      handle == nullptr || handle->pMethods == nullptr) {
    return nullptr;
  }
  return handle;
}

DatabaseError locked() { return DatabaseError(sqlite3_errstr(SQLITE_BUSY), SQLITE_BUSY); }

// Waits like SQLite's own busy timeout, but only until the deadline.
bool wait_until(Clock::time_point deadline, int attempts) {
  static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  const auto now = Clock::now();
  if (now >= deadline) return false;
  const std::chrono::milliseconds delay(kDelaysMs[std::min(attempts, 11)]);
  std::this_thread::sleep_for(std::min<Clock::duration>(delay, deadline - now));
  return true;
}

// A shared lock on the file, as every reader holds: a writer in WAL mode
// then cannot take the exclusive lock with which it copies its log into the
// file and removes the log on closing.
void lock_shared(sqlite3_file* handle, Clock::time_point deadline) {
  for (int attempts = 0;; ++attempts) {
    const int rc = handle->pMethods->xLock(handle, SQLITE_LOCK_SHARED);
    if (rc == SQLITE_OK) return;
    if (rc != SQLITE_BUSY) throw DatabaseError(sqlite3_errstr(rc), rc);
    if (!wait_until(deadline, attempts)) throw locked();
  }
}

// Whether the header says WAL mode; false for a file too short or no
// database, which the first statement then reports.
bool in_wal_mode(sqlite3_file* handle) {
  std::array<unsigned char, 20> header{};
  if (handle->pMethods->xRead(handle, header.data(), static_cast<int>(header.size()), 0) !=
      SQLITE_OK) {
    return false;
  }
  return std::memcmp(header.data(), "SQLite format 3", 16) == 0 &&
         (header[18] == 2 || header[19] == 2);
}

// The size and time of change of a file, to tell that it has been written.
struct FileStamp {
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path& file) {
  std::error_code ec;
  FileStamp stamp{fs::file_size(file, ec), {}};
  if (ec) return std::nullopt;
  stamp.modified = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return stamp;
}

sqlite3* connect(const std::string& uri) {
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error, never a new one.
  const int rc =
      sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                      read_ahead_vfs());
  std::unique_ptr<sqlite3, CloseConnection> db(raw);
  if (rc != SQLITE_OK) {
    throw DatabaseError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc), rc);
  }
  return db.release();
}

}  // namespace


struct FreeSnapshot {
  void operator()(sqlite3_snapshot* snapshot) const { sqlite3_snapshot_free(snapshot); }
};

struct EventDatabase::Reading {
  enum class Way {
    unsettled,
    // Rollback journal: the shared lock taken before the first read is held
    // by the open transaction to the end, and no writer can change the file.
    journal,
    // WAL mode through its log: one read transaction, shared by snapshot.
    log,
    // WAL mode without a log, or with an empty one: the main file as
    // immutable, under a shared lock of its own.
    alone,
    // WAL mode whose log holds frames but has no -shm file beside it (its
    // writer was killed, or kept its wal-index in its own memory): through
    // the log, its wal-index rebuilt in this connection's memory, in one
    // read transaction under a shared lock of its own. No other connection
    // can share that index, so followers are never made.
    private_index,
    // Another connection's state, opened on it.
    follower,
  };

  std::string uri;
  Clock::time_point deadline;
  Way way = Way::unsettled;
  // For `alone` and `private_index`: the log files beside the database and
  // their state then.
  fs::path wal, shm;
  std::optional<FileStamp> wal_stamp, shm_stamp;
  // For `log`: the state read, once a follower asked for it.
  std::unique_ptr<sqlite3_snapshot, FreeSnapshot> snapshot;
  bool snapshot_tried = false;
  // Whether the file itself holds every page of the state read: no log is
  // read, and no writer can change the file unseen (see main_file_alone).
  bool file_holds_state = false;
};

namespace {

int wait_for_lock(void* deadline, int attempts) {
  return wait_until(*static_cast<const Clock::time_point*>(deadline), attempts) ? 1 : 0;
}

void configure(sqlite3* db, const Clock::time_point& deadline) {
  sqlite3_busy_handler(db, wait_for_lock, const_cast<Clock::time_point*>(&deadline));
  // SQLite's last connection to close a log copies it into the file and
  // removes it, when it gets the file's exclusive lock: never a reader's
  // business, whatever locks the system grants a read-only handle.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // TEMP tables stay in memory: no temporary file anywhere.
  char* error = nullptr;
  if (sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "PRAGMA temp_store failed";
    sqlite3_free(error);
    throw DatabaseError(message, sqlite3_errcode(db));
  }
}

}  // namespace

EventDatabase::EventDatabase(sqlite3* db, std::unique_ptr<Reading> reading)
    : db_(db), reading_(std::move(reading)) {}
EventDatabase::EventDatabase(EventDatabase&&) noexcept = default;
EventDatabase& EventDatabase::operator=(EventDatabase&&) noexcept = default;
EventDatabase::~EventDatabase() = default;

EventDatabase EventDatabase::open(const fs::path& file, std::chrono::milliseconds busy_time) {
  auto reading = std::make_unique<Reading>();
  reading->uri = sqlite_file_uri(file);
  reading->deadline = Clock::now() + busy_time;
  sqlite3* db = connect(reading->uri);
  EventDatabase database(db, std::move(reading));
  configure(database.db_.get(), database.reading_->deadline);
  return database;
}

namespace {

// A new connection at `uri`, holding a shared lock of its own on the file:
// taken before the caller's connection lets its own go, so the file is never
// without one.
std::unique_ptr<sqlite3, CloseConnection> own_connection(const std::string& uri,
                                                         const Clock::time_point& deadline) {
  std::unique_ptr<sqlite3, CloseConnection> db(connect(uri));
  configure(db.get(), deadline);
  sqlite3_file* handle = main_file(db.get());
  if (handle == nullptr) throw DatabaseError("no file handle for a read of its own");
  lock_shared(handle, deadline);
  return db;
}

// Opens a read transaction that lasts as long as the connection: every
// statement reads the state found now.
void begin_reading(sqlite3* db) {
  if (sqlite3_exec(db, "BEGIN; PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw DatabaseError(sqlite3_errmsg(db), sqlite3_errcode(db));
  }
}

}  // namespace

void EventDatabase::settle() {
  Reading& reading = *reading_;
  sqlite3_file* handle = main_file(db_.get());
  if (handle == nullptr) {
    reading.way = Reading::Way::journal;
    return;
  }
  // Held from here to the connection's end: the transaction below takes it
  // over at the first read.
  lock_shared(handle, reading.deadline);
  if (!in_wal_mode(handle)) {
    reading.way = Reading::Way::journal;
    reading.file_holds_state = true;
    begin_reading(db_.get());
    return;
  }
  // The log lies beside the file itself, also when `file` is a link to it.
  const char* name = sqlite3_db_filename(db_.get(), "main");
  const fs::path real = name ? fs::path(reinterpret_cast<const char8_t*>(name)) : fs::path();
  reading.wal = fs::path(real) += "-wal";
  reading.shm = fs::path(real) += "-shm";
  reading.wal_stamp = stamp_of(reading.wal);
  reading.shm_stamp = stamp_of(reading.shm);
  if (reading.wal_stamp && reading.shm_stamp) {
    // The lock keeps both files in place: removing them takes the exclusive
    // lock of the last connection to close.
    reading.way = Reading::Way::log;
    begin_reading(db_.get());
    return;
  }
  if (reading.wal_stamp && reading.wal_stamp->size > 0) {
    // Committed changes may lie in the log alone. A read-only connection
    // would create the missing -shm file to read them; this one rebuilds the
    // wal-index in its own memory instead. A writer that comes meanwhile
    // cannot see this reader and may copy its log into the file:
    // may_be_torn() tells. What SQLite cannot read so is its error, never
    // the main file's rows alone.
    db_ = own_connection(reading.uri + "&" + kPrivateIndex + "=1", reading.deadline);
    reading.way = Reading::Way::private_index;
    begin_reading(db_.get());
    return;
  }
  // No log to read: the file holds every committed change. A read-only
  // connection would create the missing files, so the file is read as
  // immutable, under the shared lock of this connection. Nothing stops a
  // writer that starts a log meanwhile from copying it into the file:
  // may_be_torn() tells.
  db_ = own_connection(reading.uri + "&immutable=1", reading.deadline);
  reading.way = Reading::Way::alone;
  reading.file_holds_state = true;
}

sqlite3_file* EventDatabase::main_file_alone() {
  if (reading_->way == Reading::Way::unsettled) settle();
  return reading_->file_holds_state ? main_file(db_.get()) : nullptr;
}

bool EventDatabase::may_be_torn() const {
  const Reading& reading = *reading_;
  // Read alone, or through an index no writer sees: a writer that came
  // since, and so started or changed the log or made a -shm file, may have
  // copied its log into the file under the read.
  if (reading.way != Reading::Way::alone && reading.way != Reading::Way::private_index) {
    return false;
  }
  return stamp_of(reading.wal) != reading.wal_stamp || stamp_of(reading.shm) != reading.shm_stamp;
}

std::optional<EventDatabase> EventDatabase::follower() {
  Reading& reading = *reading_;
  if (reading.way == Reading::Way::unsettled) settle();
  auto following = std::make_unique<Reading>();
  following->uri = reading.uri;
  following->deadline = reading.deadline;
  following->way = Reading::Way::follower;
  following->file_holds_state = reading.file_holds_state;
  if (reading.way == Reading::Way::journal || reading.way == Reading::Way::alone) {
    // The file cannot change while this connection holds its lock (a
    // journal's writer needs an exclusive one) or, when read alone, the
    // change is caught by may_be_torn().
    sqlite3* db = connect(reading.uri + "&immutable=1");
    EventDatabase other(db, std::move(following));
    configure(db, other.reading_->deadline);
    return other;
  }
  // A private index is this connection's alone.
  if (reading.way != Reading::Way::log) return std::nullopt;
  if (!reading.snapshot_tried) {
    reading.snapshot_tried = true;
    sqlite3_snapshot* snapshot = nullptr;
    // Fails while the log holds no transaction yet: this connection then
    // reads alone.
    if (sqlite3_snapshot_get(db_.get(), "main", &snapshot) == SQLITE_OK) {
      reading.snapshot.reset(snapshot);
    }
  }
  if (!reading.snapshot) return std::nullopt;
  sqlite3* db = connect(reading.uri);
  EventDatabase other(db, std::move(following));
  configure(db, other.reading_->deadline);
  // The snapshot opens on the log that a first read opens; the read
  // transaction then moves to it.
  begin_reading(db);
  if (sqlite3_snapshot_open(db, "main", reading.snapshot.get()) != SQLITE_OK) return std::nullopt;
  return other;
}

sqlite3* EventDatabase::connection() {
  if (reading_->way == Reading::Way::unsettled) settle();
  return db_.get();
}

}  // namespace launcher
