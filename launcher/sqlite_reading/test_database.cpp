/*
 * Builds the databases on disk that tests read, by running SQL through plain SQLite connections in
 * throwaway folders. To imitate a writer that was killed, it copies the main file and its log out
 * of a scratch folder while the writer's connection is still open, then rewrites the copied log as
 * the chosen case asks. It can also capture a folder's bytes, and hold a database locked for a set
 * time while a test goes on.
 */
#include "launcher/sqlite_reading/test_database.h"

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

#include "launcher/sqlite_reading/event_database.h"
#include "launcher/text/system_text.h"

namespace launcher {

void write_database(const std::filesystem::path& file, std::string_view sql) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_utf8(file).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  std::string error;
  if (rc == SQLITE_OK) {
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
  // Runs after a failed open too, as SQLite usually hands out a connection even then. In WAL mode
  // this close, when it is the last, copies the log into the main file and deletes it.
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
  path_ = std::filesystem::temp_directory_path() /
          ("analytics_test_" + std::to_string(process) + "_" + std::to_string(counter++));
  // The process id and the counter keep running tests apart, but a process id can come round
  // again, so a folder left by an earlier run is cleared first.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempWorkdir::~TempWorkdir() {
  std::error_code ec;
  // The error_code form reports a failure where the other would throw, and an exception leaving a
  // destructor would end the process.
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
  // Directory order is unspecified; sorting makes two listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

void write_killed_writer(const TempWorkdir& dir, std::string_view setup, std::string_view writes) {
  // Declared before the writer, so the folder is removed after the writer has closed its files.
  TempWorkdir scratch;
  // setup has to switch the journal to WAL. This call closes its connection, so setup's rows end
  // up in the main file and the log copied below holds just what writes adds.
  write_database(scratch.database(), setup);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open(path_utf8(scratch.database()).c_str(), &raw);
  // Closed after the copies: its close would copy the log into the file.
  std::unique_ptr<sqlite3, CloseConnection> writer(raw);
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

namespace {

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

const std::vector<KilledWriterCase>& killed_writer_cases() {
  static constexpr const char* kTwoCommits =
      "INSERT INTO events(kind) VALUES ('like'), ('gift');"
      "INSERT INTO events(kind) VALUES ('share');";
  static constexpr const char* kOneCommit = "INSERT INTO events(kind) VALUES ('like'), ('gift');";
  // Each INSERT commits by itself. The setup's 'comment' is in the main file, so a whole log gives
  // 1 + 2 + 1 = 4 events. Cutting the last frame loses the commit it ends: 'share' with two
  // commits, leaving 3, or both rows with one commit, leaving 1.
  static const std::vector<KilledWriterCase> kCases = {
      {"two commits in the log", kTwoCommits, KilledLog::as_left, 4, ""},
      {"writer in exclusive locking mode",
       std::string("PRAGMA locking_mode = EXCLUSIVE;") + kTwoCommits, KilledLog::as_left, 4, ""},
      {"empty log", kTwoCommits, KilledLog::emptied, 1, ""},
      {"last commit frame cut off", kTwoCommits, KilledLog::last_frame_cut, 3, ""},
      {"only commit frame cut off", kOneCommit, KilledLog::last_frame_cut, 1, ""},
      {"log of garbage", kTwoCommits, KilledLog::garbage, 1, ""},
      {"log of a version SQLite does not know", kTwoCommits, KilledLog::unknown_version, 0,
       "unable to open database file"},
      // SQLite deletes the log of an empty main file as a leftover.
      {"log beside an empty main file", kTwoCommits, KilledLog::beside_empty_file, 0,
       "attempt to write a readonly database"},
  };
  return kCases;
}

void leave_killed_writer(const TempWorkdir& dir, const KilledWriterCase& killed) {
  write_killed_writer(dir,
                      "PRAGMA journal_mode = WAL;" + std::string(kBotSchema) +
                          "INSERT INTO events(kind) VALUES ('comment');",
                      killed.writes);
  const std::filesystem::path wal = std::filesystem::path(dir.database()) += "-wal";
  std::string log = read_bytes(wal);
  if (log.size() <= 32) throw std::runtime_error("killed writer: a log without frames");
  // A 32-bit word of the log's header, big-endian unless said otherwise.
  const auto word = [&log](std::size_t at, bool big_endian = true) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto byte = static_cast<unsigned char>(log[big_endian ? at + i : at + 3 - i]);
      value = value << 8 | byte;
    }
    return value;
  };
  switch (killed.log) {
    case KilledLog::as_left:
      break;
    case KilledLog::emptied:
      log.clear();
      break;
    case KilledLog::last_frame_cut:
      // A frame is a 24-byte header and a page of the size the log's header
      // gives.
      log.resize(log.size() - 24 - word(8));
      break;
    case KilledLog::garbage:
      log.assign(log.size(), 'x');
      break;
    case KilledLog::beside_empty_file:
      // Only the main file changes here; the log is written back below as it was read.
      dir.write(std::string(EVENT_DATABASE_FILE), "");
      break;
    case KilledLog::unknown_version: {
      // Byte 7 is the low byte of the format version. The checksum is then redone to match: with a
      // wrong one SQLite would ignore the log, as it does garbage, and not refuse to open.
      log[7] = static_cast<char>(log[7] + 1);
      // The header's checksum, over its first 24 bytes, in the byte order
      // the magic number names, stored big-endian.
      const bool big_endian = (word(0) & 1) != 0;
      std::uint32_t s1 = 0, s2 = 0;
      for (std::size_t at = 0; at < 24; at += 8) {
        // Three rounds take the six words in pairs, each sum feeding the other. Unsigned overflow
        // wraps, as the checksum needs.
        s1 += word(at, big_endian) + s2;
        s2 += word(at + 4, big_endian) + s1;
      }
      for (int k = 0; k < 4; ++k) {
        log[24 + static_cast<std::size_t>(k)] = static_cast<char>(s1 >> (24 - 8 * k));
        log[28 + static_cast<std::size_t>(k)] = static_cast<char>(s2 >> (24 - 8 * k));
      }
      break;
    }
  }
  dir.write(std::string(EVENT_DATABASE_FILE) + "-wal", log);
}

FolderBytes::FolderBytes(const TempWorkdir& dir) {
  for (const std::string& name : dir.entries()) {
    files.emplace_back(name, read_bytes(dir.path() / name));
  }
}

ExclusiveLock::ExclusiveLock(const std::filesystem::path& file, std::chrono::milliseconds held) {
  if (sqlite3_open(path_utf8(file).c_str(), &db_) != SQLITE_OK ||
      sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    throw std::runtime_error(message);
  }
  // The lock is already held when the constructor returns; the thread only waits and releases it.
  release_ = std::thread([this, held] {
    std::this_thread::sleep_for(held);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  });
}

ExclusiveLock::~ExclusiveLock() {
  // The thread still uses db_, so it must finish before the close. Destruction therefore waits
  // until the hold time is over.
  release_.join();
  sqlite3_close(db_);
}

}  // namespace launcher
