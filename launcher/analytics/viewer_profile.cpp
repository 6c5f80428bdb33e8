#include "launcher/analytics/viewer_profile.h"

#include <string>
#include <vector>

#include "launcher/analytics/live_history.h"
#include "launcher/analytics/profile_pass.h"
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

// One scan of `events` copies the viewer's rows, with the columns the profile
// reads, into a TEMP table. The copy keeps every value and, through the
// declared types it takes from `events`, every comparison rule but a column
// collation; with one of those, or when the copy cannot run as written,
// `events` is read directly so that a failure comes from the statement that
// meets it.
ViewerRows copy_viewer_rows(EventDatabase& db, const std::string& name) {
  ViewerRows direct{"events", "viewer = ?", {name}};
  try {
    if (db.declares_collation("events")) return direct;
    db.exec(
        "CREATE TEMP TABLE viewer_rows AS SELECT id, ts, kind, gift, coins, count, message, "
        "date, account, live_id FROM events WHERE viewer = ?",
        {name});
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

  // A file whose rows tell no live (no live_id column, a live_id without a
  // JSON form) keeps the history empty rather than failing the profile.
  // One reading of the rows: each live with its coins, and how many lives
  // there are before the list is cut.
  Json attended = 0;
  std::vector<AttendedLive> latest;
  try {
    for (Row& row : db.rows(
             "SELECT live_id, coins, COUNT(*) OVER () FROM (SELECT live_id, "
             "COALESCE(SUM(CASE WHEN kind = 'gift' THEN coins END), 0) AS coins" +
                 rows.where("live_id IS NOT NULL") + " GROUP BY live_id) ORDER BY live_id DESC " +
                 "LIMIT " + std::to_string(kLivesListed),
             rows.params)) {
      attended = std::move(row[2]);
      latest.push_back({std::move(row[0]), std::move(row[1])});
    }
  } catch (const DatabaseError& failure) {
    if (!failure.is_statement_error()) throw;
    return;
  }
  fill_live_history(db, std::move(attended), latest, profile);
}

}  // namespace

Json profile(const std::filesystem::path& workdir, std::string_view name) {
  return profile(workdir, name, ProfileMethod::single_pass);
}

Json profile(const std::filesystem::path& workdir, std::string_view name, ProfileMethod method,
             std::chrono::milliseconds busy_time, std::size_t threads, ReadWay* way_taken) {
  ReadWay way = ReadWay::none;
  const std::string viewer(trim_white_space(name));
  Json result = {
      {"name", viewer},         {"found", false},          {"summary", Json::object()},
      {"gifts", Json::array()}, {"recent", Json::array()}, {"days", Json::array()},
      {"vip_coins", 0},         {"lives_attended", 0},     {"last_lives", Json::array()}};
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
      way = ReadWay::none;
      try {
        if (method != ProfileMethod::statements &&
            fill_profile_by_pass(db, viewer, threads, method == ProfileMethod::single_pass, read,
                                 way)) {
          return read;
        }
        way = ReadWay::statements;
        const ViewerRows rows = method != ProfileMethod::statements
                                    ? copy_viewer_rows(db, viewer)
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
  if (way_taken != nullptr) *way_taken = way;
  return result;
}

}  // namespace launcher
