// The read-ahead VFS gives the bytes the system's VFS gives, for reads in
// any order and at the end of the file, and a piece read ahead never
// outlives the transaction it was read in: a connection that reads again
// after a writer's commit (and checkpoint) sees the new rows, in both
// journal modes.
#include "launcher/sqlite_reading/read_ahead_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/sqlite_reading/test_database.h"
#include "launcher/text/system_text.h"

namespace launcher {
namespace {

// One file opened through a VFS, read with its methods directly.
class OpenFile {
 public:
  // The name in the form SQLite gives a VFS, whose URI parameters can be
  // looked up.
  OpenFile(const char* vfs_name, const std::string& path)
      : name_(sqlite3_create_filename(path.c_str(), "", "", 0, nullptr)) {
    vfs_ = sqlite3_vfs_find(vfs_name);
    memory_.resize(static_cast<std::size_t>(vfs_->szOsFile) / 8 + 1);
    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB;
    if (vfs_->xOpen(vfs_, name_, file(), flags, &flags) != SQLITE_OK) {
      sqlite3_free_filename(name_);
      throw std::runtime_error("cannot open " + path);
    }
  }
  ~OpenFile() {
    file()->pMethods->xClose(file());
    sqlite3_free_filename(name_);
  }

  std::string read(std::int64_t offset, int amount) {
    std::string bytes(static_cast<std::size_t>(amount), '\0');
    const int rc = file()->pMethods->xRead(file(), bytes.data(), amount, offset);
    if (rc == SQLITE_IOERR_SHORT_READ) return "short:" + bytes;
    if (rc != SQLITE_OK) return "error " + std::to_string(rc);
    return bytes;
  }

 private:
  sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(memory_.data()); }

  sqlite3_filename name_;
  sqlite3_vfs* vfs_;
  std::vector<std::uint64_t> memory_;
};

TEST(ReadAheadVfs, GivesTheBytesOfTheSystemsVfsInAnyOrder) {
  TempWorkdir dir;
  // A file of 2.5 pieces and a bit, each byte telling its offset.
  const std::int64_t size = 5 * static_cast<std::int64_t>(kReadAheadPiece) / 2 + 1234;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  dir.write("file.bin", bytes);
  const std::string path = path_utf8(dir.path() / "file.bin");

  constexpr std::int64_t kPage = 4096;
  const auto piece = static_cast<std::int64_t>(kReadAheadPiece);
  static const struct {
    const char* name;
    std::vector<std::pair<std::int64_t, int>> reads;  // offset, amount
  } kCases[] = {
      {"every page in order, to the end and past it", {}},
      {"the header, then pages", {{0, 100}, {24, 16}, {0, 4096}, {4096, 4096}, {8192, 4096}}},
      {"pages skipping some, across a piece's end",
       {{0, 4096}, {3 * kPage, 4096}, {piece - kPage, 4096}, {piece + kPage, 4096}}},
      {"backwards, then forwards again",
       {{10 * kPage, 4096}, {9 * kPage, 4096}, {2 * kPage, 4096}, {3 * kPage, 4096}}},
      {"a read straddling two pieces", {{0, 4096}, {piece - 100, 4096}, {piece + 3996, 200}}},
      {"the last pieces, short at the end",
       {{2 * piece, 4096}, {2 * piece + kPage, 4096}, {size - 1000, 4096}, {size, 4096}}},
      {"far jumps", {{0, 4096}, {2 * piece, 4096}, {kPage, 4096}, {piece, 4096}}},
  };
  for (const auto& test_case : kCases) {
    std::vector<std::pair<std::int64_t, int>> reads = test_case.reads;
    if (reads.empty()) {
      for (std::int64_t offset = 0; offset < size + kPage; offset += kPage) {
        reads.emplace_back(offset, 4096);
      }
    }
    OpenFile plain(nullptr, path);
    OpenFile ahead(read_ahead_vfs(), path);
    for (const auto& [offset, amount] : reads) {
      ASSERT_EQ(ahead.read(offset, amount), plain.read(offset, amount))
          << test_case.name << ": " << amount << " bytes at " << offset;
    }
  }
}

// Runs a query of one integer on the connection, in a read transaction of
// its own.
std::int64_t integer_on(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return -1;
  const std::int64_t value =
      sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -2;
  sqlite3_finalize(statement);
  return value;
}

TEST(ReadAheadVfs, APieceDoesNotOutliveItsTransaction) {
  static const struct {
    const char* mode;
    const char* after_commit;  // what the writer runs after its update
  } kCases[] = {
      {"DELETE", ""},
      // The new rows are only in the file once the log is emptied.
      {"WAL", "PRAGMA wal_checkpoint(TRUNCATE);"},
      {"WAL", ""},
  };
  for (const auto& test_case : kCases) {
    TempWorkdir dir;
    const std::filesystem::path file = dir.database();
    write_database(file, std::string("PRAGMA journal_mode=") + test_case.mode +
                             ";CREATE TABLE t(n INTEGER, pad TEXT);"
                             "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                             "WHERE i < 60000) INSERT INTO t SELECT 1, hex(randomblob(8)) FROM c;");
    sqlite3* reader = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(path_utf8(file).c_str(), &reader, SQLITE_OPEN_READONLY, read_ahead_vfs()),
        SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(reader, sqlite3_close);
    // The first rows only: the piece read ahead from the start of the file,
    // the header page included, is the one held when the transaction ends.
    EXPECT_EQ(integer_on(reader, "SELECT SUM(n) FROM (SELECT n FROM t LIMIT 100)"), 100);
    write_database(file, std::string("UPDATE t SET n = 2;") + test_case.after_commit);
    EXPECT_EQ(integer_on(reader, "SELECT SUM(n) FROM t"), 120000)
        << test_case.mode << " " << test_case.after_commit;
  }
}

}  // namespace
}  // namespace launcher
