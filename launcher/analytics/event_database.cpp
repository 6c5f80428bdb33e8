#include "launcher/analytics/event_database.h"

#include <array>
#include <cmath>
#include <cstring>
#include <system_error>

#include "launcher/text/utf8.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;

}  // namespace

// "file:" URI of the absolute path, every byte but the unreserved ones and
// "/" percent-encoded, so that "?", "#" and "%" in folder names stay path.
std::string sqlite_file_uri(const fs::path& file) {
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  if (ec) absolute = file;
  const std::u8string generic = absolute.generic_u8string();
  std::string path(generic.begin(), generic.end());
#ifdef _WIN32
  // "C:/x" is the URI path "/C:/x"; the share "//server/share/x" needs an
  // empty authority before it, else "server" is read as the URI's host.
  if (path.size() > 1 && path[1] == ':') path.insert(0, "/");
  if (path.starts_with("//")) path.insert(0, "//");
#endif
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri + "?mode=ro";
}

namespace {

// A database in WAL mode is read through its -wal and -shm files, and a
// read-only connection creates them when they are missing, then cannot remove
// them. They are missing only while no connection has the database open, and
// then the main file holds every committed change: it is read alone, as an
// immutable file, and nothing appears beside it.
//
// The header is read through the connection's own file handle: opening and
// closing the file in any other way would drop the locks that other
// connections of this process hold on it.
bool wal_files_missing(sqlite3* db, const fs::path& file) {
  sqlite3_file* handle = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &handle) != SQLITE_OK ||
      handle == nullptr || handle->pMethods == nullptr) {
    return false;
  }
  std::array<unsigned char, 20> header{};
  if (handle->pMethods->xRead(handle, header.data(), static_cast<int>(header.size()), 0) !=
      SQLITE_OK) {
    return false;
  }
  if (std::memcmp(header.data(), "SQLite format 3", 16) != 0) return false;
  if (header[18] != 2 && header[19] != 2) return false;
  std::error_code ec;
  const bool wal = fs::exists(fs::path(file) += "-wal", ec);
  const bool shm = fs::exists(fs::path(file) += "-shm", ec);
  return !wal || !shm;
}

void bind(sqlite3* db, sqlite3_stmt* statement, const std::vector<Json>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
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
        rc = value <= static_cast<std::uint64_t>(INT64_MAX)
                 ? sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(value))
                 : sqlite3_bind_double(statement, index, static_cast<double>(value));
        break;
      }
      case Json::value_t::string: {
        const auto& text = param.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      }
      default:
        throw DatabaseError("parameter " + std::to_string(index) + " has no SQL value");
    }
    if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db));
  }
}

}  // namespace

bool something_at(const fs::path& file) {
  std::error_code ec;
  const bool present = fs::exists(file, ec);
  return present || (ec && ec != std::errc::no_such_file_or_directory);
}

Json text_value(std::string_view bytes, std::string_view column) {
  if (!is_valid_utf8(bytes)) {
    throw DatabaseError("Could not decode to UTF-8 column '" + std::string(column) + "'");
  }
  return std::string(bytes);
}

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
  throw DatabaseError(sqlite3_errmsg(db_));
}

std::string_view Statement::text(int column) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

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

std::vector<Json> Statement::row() const {
  const int columns = sqlite3_column_count(statement_.get());
  std::vector<Json> values;
  values.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) values.push_back(value(i));
  return values;
}

EventDatabase EventDatabase::open(const fs::path& file) {
  const auto connect = [](const std::string& uri) {
    sqlite3* raw = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, never a new one.
    const int rc = sqlite3_open_v2(
        uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    EventDatabase database(raw);
    if (rc != SQLITE_OK) throw DatabaseError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return database;
  };
  const std::string uri = sqlite_file_uri(file);
  EventDatabase database = connect(uri);
  if (wal_files_missing(database.db_.get(), file)) database = connect(uri + "&immutable=1");
  sqlite3_busy_timeout(database.db_.get(), kBusyTimeoutMs);
  // TEMP tables stay in memory: no temporary file anywhere.
  database.exec("PRAGMA temp_store = MEMORY");
  return database;
}

Statement EventDatabase::prepare(std::string_view sql, const std::vector<Json>& params) {
  sqlite3_stmt* raw = nullptr;
  const int rc =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(db_.get(), raw);
  if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db_.get()));
  if (raw == nullptr) throw DatabaseError("empty statement");
  bind(db_.get(), raw, params);
  return statement;
}

std::vector<Row> EventDatabase::q(std::string_view sql, const std::vector<Json>& params) {
  Statement statement = prepare(sql, params);
  std::vector<Row> rows;
  while (statement.step()) rows.push_back(statement.row());
  return rows;
}

Json EventDatabase::one(std::string_view sql, const std::vector<Json>& params) {
  Statement statement = prepare(sql, params);
  if (!statement.step()) return 0;
  return statement.value(0);
}

void EventDatabase::exec(std::string_view sql, const std::vector<Json>& params) {
  Statement statement = prepare(sql, params);
  while (statement.step()) {
  }
}

bool EventDatabase::has_table(std::string_view name) {
  return !q("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(name)})
              .empty();
}

bool EventDatabase::declares_collation(std::string_view table) {
  const std::vector<Row> schema =
      q("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)});
  if (schema.size() != 1 || !schema[0][0].is_string()) return true;
  std::string sql = schema[0][0].get<std::string>();
  for (char& c : sql) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return sql.find("collate") != std::string::npos;
}

}  // namespace launcher
