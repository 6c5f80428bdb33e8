// A statement that hands every row it reads to our own code: an aggregate
// function defined on the connection for that one statement receives each
// row's values as SQLite holds them, without a result row (and its copies)
// per row (`RowValues`). The passes over `events` read it this way.
//
// Same thread rules as the connection.
#ifndef LAUNCHER_SQLITE_READING_ROW_FUNCTION_H_
#define LAUNCHER_SQLITE_READING_ROW_FUNCTION_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/sqlite_reading/event_database.h"

namespace launcher {

// The arguments of one call: one row's values, as SQLite holds them.
class RowValues {
 public:
  explicit RowValues(sqlite3_value** values) : values_(values) {}

  int type(int column) const { return sqlite3_value_type(values_[column]); }
  std::int64_t integer(int column) const { return sqlite3_value_int64(values_[column]); }
  double real(int column) const { return sqlite3_value_double(values_[column]); }
  // The bytes of a TEXT value as stored: read as a blob, which neither
  // converts nor copies them to add a terminator.
  std::string_view text(int column) const {
    const void* bytes = sqlite3_value_blob(values_[column]);
    const int size = sqlite3_value_bytes(values_[column]);
    return bytes ? std::string_view(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
                 : std::string_view();
  }

 private:
  sqlite3_value** values_;
};

// Runs `sql`, whose one aggregate call is `function`(...) with `arguments`
// arguments, and calls add(values) for each row it reads. Throws what `add`
// threw, which ends the statement; DatabaseError when the statement fails
// otherwise.
template <typename Add>
void for_each_row(EventDatabase& db, const char* function, int arguments, const std::string& sql,
                  const std::vector<Json>& params, Add& add) {
  struct Call {
    Add& add;
    std::exception_ptr failure;
  } call{add, nullptr};
  const auto step = [](sqlite3_context* context, int, sqlite3_value** values) {
    Call& self = *static_cast<Call*>(sqlite3_user_data(context));
    try {
      self.add(values);
    } catch (...) {
      self.failure = std::current_exception();
      sqlite3_result_error(context, "the row function failed", -1);
    }
  };
  const auto finish = [](sqlite3_context* context) { sqlite3_result_null(context); };
  sqlite3* connection = db.connection();
  if (sqlite3_create_function_v2(connection, function, arguments, SQLITE_UTF8, &call, nullptr, step,
                                 finish, nullptr) != SQLITE_OK) {
    throw DatabaseError(sqlite3_errmsg(connection));
  }
  struct Unregister {
    sqlite3* connection;
    const char* function;
    int arguments;
    ~Unregister() {
      sqlite3_create_function_v2(connection, function, arguments, SQLITE_UTF8, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    }
  } unregister{connection, function, arguments};
  try {
    db.one(sql, params);
  } catch (const DatabaseError&) {
    if (call.failure) std::rethrow_exception(call.failure);
    throw;
  }
}

}  // namespace launcher

#endif  // LAUNCHER_SQLITE_READING_ROW_FUNCTION_H_
