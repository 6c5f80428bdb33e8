// SQLite's statements as the panel runs them: prepared with bound
// parameters, stepped row by row, their values passed on as JSON, and the
// failures as DatabaseError.
//
// A statement belongs to the thread of its connection.
#ifndef LAUNCHER_SQLITE_READING_STATEMENT_H_
#define LAUNCHER_SQLITE_READING_STATEMENT_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

using Json = nlohmann::ordered_json;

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
  // Parameters bind in order to the statement's "?": JSON integers, numbers,
  // strings and null as the same SQLite values. Throws DatabaseError.
  static Statement prepare(sqlite3* db, std::string_view sql, const std::vector<Json>& params);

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
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement_;
};

using Row = std::vector<Json>;

}  // namespace launcher

#endif  // LAUNCHER_SQLITE_READING_STATEMENT_H_
