#include "launcher/analytics/viewer_profile.h"

#include <string>
#include <vector>

#include "launcher/analytics/report_values.h"
#include "launcher/analytics/rowid_ranges.h"
#include "launcher/analytics/vip_donors.h"
#include "launcher/text/utf8.h"

namespace launcher {

namespace {

// The viewer's rows: a FROM clause and a condition, with its parameters.
struct ViewerRows {
  std::string table;
  std::string condition;
  std::vector<Json> params;

  std::string where(std::string_view more = {}) const {
    std::string sql = " FROM " + table + " WHERE " + condition;
    if (!more.empty()) sql.append(" AND ").append(more);
    return sql;
  }
};

constexpr std::string_view kCopiedColumns = "id, ts, kind, gift, coins, count, message, date, account";
constexpr int kCopiedColumnCount = 9;

// Binds a value read from another connection as it was stored.
void bind_stored(Statement& insert, int column, const single_pass::StoredValue& value) {
  switch (value.type) {
    case SQLITE_INTEGER:
      return insert.bind_integer(column, value.integer);
    case SQLITE_FLOAT:
      return insert.bind_real(column, value.real);
    case SQLITE_TEXT:
      return insert.bind_text(column, value.bytes);
    default:
      return insert.bind_null(column);
  }
}

// One scan of `events`, its rowid ranges read on several threads, copies
// the viewer's rows, with the columns the profile reads, into a TEMP table
// of the request's connection, in rowid order. The copy keeps every value
// and, through the declared types it takes from `events`, every comparison
// rule but a column collation; with one of those, or when the copy cannot
// run as written, `events` is read directly so that a failure comes from the
// statement that meets it.
ViewerRows copy_viewer_rows(EventDatabase& db, const std::string& name, std::size_t threads) {
  ViewerRows direct{"events", "viewer = ?", {name}};
  try {
    if (db.declares_collation("events")) return direct;
    db.exec("CREATE TEMP TABLE viewer_rows AS SELECT " + std::string(kCopiedColumns) +
            " FROM events WHERE 0");
    const std::vector<RowidRange> ranges = rowid_ranges(db, "events", threads);
    // Each range's rows as stored, column after column.
    std::vector<std::vector<single_pass::StoredValue>> parts(ranges.size());
    read_in_parallel(db, ranges.size(), [&](EventDatabase& connection, std::size_t i) {
      std::vector<Json> params = {name};
      for (Json& bound : ranges[i].params()) params.push_back(std::move(bound));
      Statement rows = connection.prepare("SELECT " + std::string(kCopiedColumns) +
                                              " FROM events WHERE viewer = ? AND " +
                                              ranges[i].condition(),
                                          params);
      while (rows.step()) {
        for (int column = 0; column < kCopiedColumnCount; ++column) {
          single_pass::StoredValue& value = parts[i].emplace_back();
          value.type = rows.type(column);
          if (value.type == SQLITE_INTEGER) value.integer = rows.integer(column);
          if (value.type == SQLITE_FLOAT) value.real = rows.real(column);
          if (value.type == SQLITE_TEXT) value.bytes = rows.text(column);
          // A BLOB is passed on by no statement: they meet it on `events`.
          if (value.type == SQLITE_BLOB) throw DatabaseError("a BLOB among the viewer's rows");
        }
      }
    });
    Statement insert = db.prepare("INSERT INTO temp.viewer_rows VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (std::vector<single_pass::StoredValue>& part : parts) {
      for (std::size_t row = 0; row < part.size(); row += kCopiedColumnCount) {
        for (int column = 0; column < kCopiedColumnCount; ++column)
          bind_stored(insert, column + 1, part[row + static_cast<std::size_t>(column)]);
        insert.run_and_reset();
      }
      part = {};
    }
  } catch (const DatabaseError& failure) {
    // A lock or a damaged file is the profile's error at once: nothing is
    // read twice.
    if (!failure.is_statement_error()) throw;
    return direct;
  }
  return {"temp.viewer_rows", "1", {}};
}

void fill_from_rows(EventDatabase& db, const ViewerRows& rows, Json& profile) {
  const Json count = db.one("SELECT COUNT(*)" + rows.where(), rows.params);
  if (count == 0) return;
  profile["found"] = true;

  Row figures = db.rows("SELECT COUNT(*), "
                        "COALESCE(SUM(CASE WHEN kind = 'like' THEN count END), 0), "
                        "COUNT(CASE WHEN kind = 'comment' THEN 1 END), "
                        "COALESCE(SUM(CASE WHEN kind = 'gift' THEN COALESCE(count, 1) END), 0), "
                        "COALESCE(SUM(CASE WHEN kind = 'gift' THEN coins END), 0), "
                        "COUNT(CASE WHEN kind = 'follow' THEN 1 END), "
                        "COUNT(CASE WHEN kind = 'share' THEN 1 END), "
                        "COUNT(DISTINCT date), MIN(ts), MAX(ts)" +
                            rows.where(),
                        rows.params)
                    .at(0);
  const Json account =
      db.one("SELECT account" + rows.where() + " ORDER BY id DESC LIMIT 1", rows.params);
  profile["summary"] = {{"events", figures[0]}, {"likes", figures[1]}, {"comments", figures[2]},
                        {"gifts", figures[3]},  {"coins", figures[4]}, {"follows", figures[5]},
                        {"shares", figures[6]}, {"days", figures[7]},  {"first", figures[8]},
                        {"last", figures[9]},   {"account", account}};

  Json gifts = Json::array();
  for (Row& row : db.rows("SELECT gift, SUM(COALESCE(count, 1)), COALESCE(SUM(coins), 0) AS c" +
                              rows.where("kind = 'gift' AND gift IS NOT NULL") +
                              " GROUP BY gift ORDER BY c DESC LIMIT 20",
                          rows.params)) {
    gifts.push_back(
        {{"name", std::move(row[0])}, {"count", std::move(row[1])}, {"coins", std::move(row[2])}});
  }
  profile["gifts"] = std::move(gifts);

  Json days = Json::array();
  for (Row& row : db.rows(
           "SELECT date, COUNT(*)" + rows.where() + " GROUP BY date ORDER BY date DESC LIMIT 14",
           rows.params)) {
    days.push_back({{"d", std::move(row[0])}, {"v", std::move(row[1])}});
  }
  profile["days"] = std::move(days);

  Json recent = Json::array();
  for (Row& row : db.rows("SELECT ts, kind, gift, coins, count, message" + rows.where() +
                              " ORDER BY id DESC LIMIT 60",
                          rows.params)) {
    recent.push_back({{"ts", std::move(row[0])},
                      {"kind", std::move(row[1])},
                      {"gift", std::move(row[2])},
                      {"coins", std::move(row[3])},
                      {"count", std::move(row[4])},
                      {"message", std::move(row[5])}});
  }
  profile["recent"] = std::move(recent);
}

}  // namespace

Json profile(const std::filesystem::path& workdir, std::string_view name) {
  return profile(workdir, name, ProfileMethod::viewer_copy);
}

Json profile(const std::filesystem::path& workdir, std::string_view name, ProfileMethod method,
             std::chrono::milliseconds busy_time, std::size_t threads) {
  const std::string viewer(trim_white_space(name));
  Json result = {{"name", viewer},         {"found", false},          {"summary", Json::object()},
                 {"gifts", Json::array()}, {"recent", Json::array()}, {"days", Json::array()},
                 {"vip_coins", 0}};
  if (viewer.empty()) return result;
  try {
    for (const auto& [donor, coins] : _vip_totals(workdir)) {
      if (donor == viewer) {
        result["vip_coins"] = coins;
        break;
      }
    }
    const std::filesystem::path file = workdir / EVENT_DATABASE_FILE;
    if (!exists_or_unknown(file)) return result;
    result = read_one_state(file, busy_time, [&](EventDatabase& db) {
      Json read = result;
      try {
        const ViewerRows rows = method == ProfileMethod::viewer_copy
                                    ? copy_viewer_rows(db, viewer, threads)
                                    : ViewerRows{"events", "viewer = ?", {viewer}};
        fill_from_rows(db, rows, read);
      } catch (const std::exception& e) {
        read["error"] = e.what();
      }
      return read;
    });
  } catch (const std::exception& e) {
    result["error"] = e.what();
  }
  return result;
}

}  // namespace launcher
