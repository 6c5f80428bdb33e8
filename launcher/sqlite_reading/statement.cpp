/*
 * Carries values between JSON and SQLite: prepare() compiles the SQL and binds the parameters,
 * step() moves to the next row, and value() or row() turn its columns into JSON. Columns may be
 * read only after step() has returned true. A failure reported by SQLite keeps its result code,
 * while a value that has no counterpart on the other side throws with the default code,
 * SQLITE_ERROR.
 */
#include "launcher/sqlite_reading/statement.h"

#include <cmath>

#include "launcher/text/utf8.h"

namespace launcher {

namespace {

// More parameters than the statement has "?" fail with SQLite's range error; with fewer, the
// remaining ones stay NULL.
void bind(sqlite3* db, sqlite3_stmt* statement, const std::vector<Json>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1.
    const int index = static_cast<int>(i) + 1;
    const Json& param = params[i];
    int rc = SQLITE_OK;
    switch (param.type()) {
      case Json::value_t::null:
        rc = sqlite3_bind_null(statement, index);
        break;
      case Json::value_t::boolean:
        rc = sqlite3_bind_int(statement, index, param.get<bool>());
        break;
      case Json::value_t::number_integer:
        rc = sqlite3_bind_int64(statement, index, param.get<std::int64_t>());
        break;
      case Json::value_t::number_float:
        rc = sqlite3_bind_double(statement, index, param.get<double>());
        break;
      case Json::value_t::number_unsigned: {
        const auto value = param.get<std::uint64_t>();
        // SQLite's integers are signed: 9223372036854775807 still binds as an INTEGER, while
        // 9223372036854775808 binds as a REAL and larger values may be rounded.
        rc = value <= static_cast<std::uint64_t>(INT64_MAX)
                 ? sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(value))
                 : sqlite3_bind_double(statement, index, static_cast<double>(value));
        break;
      }
      case Json::value_t::string: {
        const auto& text = param.get_ref<const std::string&>();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the parameters need not outlive
        // prepare().
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      }
      // Arrays, objects and binary values end here.
      default:
        throw DatabaseError("parameter " + std::to_string(index) + " has no SQL value");
    }
    if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db), rc);
  }
}

}  // namespace

Statement Statement::prepare(sqlite3* db, std::string_view sql, const std::vector<Json>& params) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed because a string_view need not end in a NUL. Text after the first
  // statement is ignored.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // Owns the statement before anything can throw, so a failed bind still finalizes it.
  Statement statement(db, raw);
  if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db), rc);
  // SQL of nothing but blanks or comments compiles without an error to a null statement.
  if (raw == nullptr) throw DatabaseError("empty statement");
  bind(db, raw, params);
  return statement;
}

// SQLite does not check the encoding of stored text, and a JSON string with invalid UTF-8 would
// fail later, when serialized.
Json text_value(std::string_view bytes, std::string_view column) {
  if (!is_valid_utf8(bytes)) {
    throw DatabaseError("Could not decode to UTF-8 column '" + std::string(column) + "'");
  }
  return std::string(bytes);
}

// JSON has no infinity, which a REAL column can hold, for example from 9e999.
Json real_value(double value, std::string_view column) {
  if (!std::isfinite(value)) {
    throw DatabaseError("column '" + std::string(column) + "' holds a real that is not finite");
  }
  return value;
}

bool Statement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DatabaseError(sqlite3_errmsg(db_), rc);
}

std::string_view Statement::text(int column) const {
  // The text is fetched before its size, since fetching may convert the value and the size must be
  // that of the result. A NULL gives an empty view.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

// Asks for the type before reading, because a read may convert the value. The JSON holds a copy of
// the text and so outlives the next step.
Json Statement::value(int column) const {
  switch (type(column)) {
    case SQLITE_INTEGER:
      return integer(column);
    case SQLITE_FLOAT:
      return real_value(real(column), sqlite3_column_name(statement_.get(), column));
    case SQLITE_TEXT:
      return text_value(text(column), sqlite3_column_name(statement_.get(), column));
    case SQLITE_NULL:
      return nullptr;
    default:
      throw DatabaseError("column '" + std::string(sqlite3_column_name(statement_.get(), column)) +
                          "' holds a BLOB");
  }
}

// One value that cannot be passed on throws for the whole row.
std::vector<Json> Statement::row() const {
  const int columns = sqlite3_column_count(statement_.get());
  std::vector<Json> values;
  values.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) values.push_back(value(i));
  return values;
}

}  // namespace launcher
