/*
 * Gives tests real SQLite files in awkward states: a database written from SQL, the files a writer
 * leaves when killed before its log is checkpointed, and a database locked for a set time.
 * TempWorkdir holds such files in a directory that goes away with the object, and
 * write_killed_writer builds its source database in a second one.
 */
#include "launcher/analytics/test_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "launcher/analytics/event_database.h"
#include "launcher/text/system_text.h"

namespace launcher {

void write_database(const std::filesystem::path& file, std::string_view sql) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_utf8(file).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  std::string error;
  if (rc == SQLITE_OK) {
    // Waits up to five seconds for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    rc = sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &message);
    if (message != nullptr) {
      error = message;
      sqlite3_free(message);
    }
  } else {
    error = sqlite3_errmsg(db);
  }
  // A failed open can still leave a handle to close, and the throw comes after so that it does not
  // leak; the error text was copied out beforehand.
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("test database: " + error);
}

TempWorkdir::TempWorkdir() {
  static std::atomic<int> counter{0};
#ifdef _WIN32
  const long process = static_cast<long>(GetCurrentProcessId());
#else
  const long process = static_cast<long>(getpid());
#endif
  // The process id keeps test processes running side by side apart, the counter the objects within
  // one process.
  path_ = std::filesystem::temp_directory_path() /
          ("analytics_test_" + std::to_string(process) + "_" + std::to_string(counter++));
  // An earlier process with the same id may have left its directory behind.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempWorkdir::~TempWorkdir() {
  std::error_code ec;
  // The error_code overload does not throw on a failed removal, which in a destructor would end
  // the process.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempWorkdir::database() const { return path_ / EVENT_DATABASE_FILE; }

void TempWorkdir::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + std::string(name));
}

std::vector<std::string> TempWorkdir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

void write_killed_writer(const TempWorkdir& dir, std::string_view setup, std::string_view writes) {
  TempWorkdir scratch;
  write_database(scratch.database(), setup);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open(path_utf8(scratch.database()).c_str(), &raw);
  // Closed after the copies: its close would copy the log into the file.
  std::unique_ptr<sqlite3, CloseConnection> writer(raw);
  // With automatic checkpoints off, committed writes stay in the log however long it grows. The
  // SQL passed in has to select WAL mode, or there is no "-wal" file to copy below.
  if (rc != SQLITE_OK ||
      sqlite3_exec(raw, ("PRAGMA wal_autocheckpoint = 0;" + std::string(writes)).c_str(), nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error("killed writer: " + std::string(sqlite3_errmsg(raw)));
  }
  // Copied while the writer still holds them open.
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream in(std::filesystem::path(scratch.database()) += suffix, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("killed writer: cannot read ") + suffix);
    dir.write(std::string(EVENT_DATABASE_FILE) + suffix,
              std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
}

ExclusiveLock::ExclusiveLock(const std::filesystem::path& file, std::chrono::milliseconds held) {
  if (sqlite3_open(path_utf8(file).c_str(), &db_) != SQLITE_OK ||
      sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Copied before the close, which frees the connection the text belongs to.
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    throw std::runtime_error(message);
  }
  // The lock is already held here, so a caller meets a locked file as soon as the constructor
  // returns. From now until the join, only this thread uses db_.
  release_ = std::thread([this, held] {
    std::this_thread::sleep_for(held);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  });
}

ExclusiveLock::~ExclusiveLock() {
  // Joined first because the thread still commits on db_; destruction can therefore block for the
  // rest of the held time.
  release_.join();
  sqlite3_close(db_);
}

}  // namespace launcher
