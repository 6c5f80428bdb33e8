#include "launcher/sqlite_reading/event_database.h"

#include <algorithm>
#include <system_error>

namespace launcher {

namespace fs = std::filesystem;

// "file:" URI of the absolute path, every byte but the unreserved ones and
// "/" percent-encoded, so that "?", "#" and "%" in folder names stay path.
std::string sqlite_file_uri(const fs::path& file) {
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  if (ec) absolute = file;
  const std::u8string native = absolute.u8string();
  std::string path(native.begin(), native.end());
#ifdef _WIN32
  // The library's own absolute and generic forms both lose the second slash
  // of a share: the given path is kept, with "/" for "\\".
  if (file.native().starts_with(L"\\\\") || file.native().starts_with(L"//")) {
    const std::u8string given = file.u8string();
    path.assign(given.begin(), given.end());
  }
  std::replace(path.begin(), path.end(), '\\', '/');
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

bool exists_or_unknown(const fs::path& file) {
  std::error_code ec;
  const bool present = fs::exists(file, ec);
  return present || (ec && ec != std::errc::no_such_file_or_directory);
}

Statement EventDatabase::prepare(std::string_view sql, const std::vector<Json>& params) {
  return Statement::prepare(connection(), sql, params);
}

std::vector<Row> EventDatabase::rows(std::string_view sql, const std::vector<Json>& params) {
  Statement statement = prepare(sql, params);
  std::vector<Row> result;
  while (statement.step()) result.push_back(statement.row());
  return result;
}

Json EventDatabase::one(std::string_view sql, const std::vector<Json>& params) {
  Statement statement = prepare(sql, params);
  Json value = statement.step() ? statement.value(0) : Json(0);
  return value;
}

void EventDatabase::exec(std::string_view sql, const std::vector<Json>& params) {
  Statement statement = prepare(sql, params);
  while (statement.step()) {
  }
}

bool EventDatabase::has_table(std::string_view name) {
  return !rows("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(name)})
              .empty();
}

bool EventDatabase::declares_collation(std::string_view table) {
  const std::vector<Row> schema =
      rows("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)});
  if (schema.size() != 1 || !schema[0][0].is_string()) return true;
  std::string sql = schema[0][0].get<std::string>();
  for (char& c : sql) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return sql.find("collate") != std::string::npos;
}

}  // namespace launcher
