#include "launcher/analytics/live_history.h"

#include <string>
#include <utility>

namespace launcher {

namespace {

// Each live's start and end, in the order of `latest`: one statement, one
// branch per live, so that a live listed twice in `lives` still gives one
// row and a live it does not list gives none.
std::vector<Row> live_times(EventDatabase& db, const std::vector<AttendedLive>& latest) {
  std::string sql;
  std::vector<Json> ids;
  for (std::size_t i = 0; i < latest.size(); ++i) {
    if (i > 0) sql += " UNION ALL ";
    sql += "SELECT " + std::to_string(i) +
           ", * FROM (SELECT start_ts, end_ts FROM lives WHERE id = ? LIMIT 1)";
    ids.push_back(latest[i].id);
  }
  try {
    if (!db.has_table("lives")) return {};
    return db.rows(sql, ids);
  } catch (const DatabaseError& failure) {
    if (!failure.is_statement_error()) throw;
    return {};
  }
}

}  // namespace

void fill_live_history(EventDatabase& db, Json attended, const std::vector<AttendedLive>& latest,
                       Json& profile) {
  Json lives = Json::array();
  for (const AttendedLive& live : latest) {
    lives.push_back({{"id", live.id}, {"start", nullptr}, {"end", nullptr}, {"coins", live.coins}});
  }
  if (!latest.empty()) {
    for (Row& row : live_times(db, latest)) {
      Json& live = lives.at(row[0].get<std::size_t>());
      live["start"] = std::move(row[1]);
      live["end"] = std::move(row[2]);
    }
  }
  profile["lives_attended"] = std::move(attended);
  profile["last_lives"] = std::move(lives);
}

}  // namespace launcher
