/*
 * Computes the report's event, live and challenge members by running SQL statements and putting
 * the resulting rows into JSON. Filtering, grouping, sorting and limits are left to SQLite; the
 * C++ names the values, picks defaults for a live without donors and rounds means. latest_lives
 * supplies the rows that live_by_statements completes, with live_element laying out the result. No
 * state is kept here between calls, so the figures agree with each other only while the connection
 * sees the same rows.
 */
#include "launcher/analytics/report_statements.h"

#include "launcher/analytics/decimal_rounding.h"

namespace launcher {

namespace {

// A ranking of name and figure, largest first, a null figure last.
Json ranking(EventDatabase& db, std::string_view sql) {
  Json list = Json::array();
  for (Row& row : db.rows(sql))
    list.push_back({{"name", std::move(row[0])}, {"v", std::move(row[1])}});
  return list;
}

// A null mean stays null instead of becoming 0: AVG gives null when it meets no value, as for an
// item never won.
Json rounded(const Json& mean) {
  return mean.is_number() ? Json(round_one_decimal(mean.get<double>())) : Json(nullptr);
}

}  // namespace

void fill_event_members_by_statements(EventDatabase& db, Json& report) {
  Json totals = Json::object();
  totals["events"] = db.one("SELECT COUNT(*) FROM events");
  totals["viewers"] = db.one("SELECT COUNT(DISTINCT viewer) FROM events");
  totals["likes"] = db.one("SELECT COALESCE(SUM(count), 0) FROM events WHERE kind = 'like'");
  totals["coins"] = db.one("SELECT COALESCE(SUM(coins), 0) FROM events WHERE kind = 'gift'");
  // A gift row without a count stands for one gift: counts 3, null and 2 give 6. The outer
  // COALESCE turns the null sum of no rows into 0.
  totals["gifts"] =
      db.one("SELECT COALESCE(SUM(COALESCE(count, 1)), 0) FROM events WHERE kind = 'gift'");
  totals["comments"] = db.one("SELECT COUNT(*) FROM events WHERE kind = 'comment'");
  totals["follows"] = db.one("SELECT COUNT(*) FROM events WHERE kind = 'follow'");
  totals["shares"] = db.one("SELECT COUNT(*) FROM events WHERE kind = 'share'");
  report["totals"] = std::move(totals);

  // Unlike the totals, this sum has no COALESCE: a viewer whose likes all lack a count gets a null
  // `v` and sorts last.
  report["top_likers"] = ranking(
      db,
      "SELECT viewer, SUM(count) AS v FROM events WHERE kind = 'like' AND viewer IS NOT NULL "
      "GROUP BY viewer ORDER BY v DESC LIMIT 15");
  report["top_commenters"] = ranking(
      db,
      "SELECT viewer, COUNT(*) AS v FROM events WHERE kind = 'comment' AND viewer IS NOT NULL "
      "GROUP BY viewer ORDER BY v DESC LIMIT 15");
  report["top_gifters"] = ranking(
      db,
      "SELECT viewer, SUM(coins) AS v FROM events WHERE kind = 'gift' AND viewer IS NOT NULL "
      "GROUP BY viewer ORDER BY v DESC LIMIT 15");
  report["top_gifts"] =
      ranking(db,
              "SELECT gift, SUM(COALESCE(count, 1)) AS v FROM events WHERE kind = 'gift' "
              "AND gift IS NOT NULL GROUP BY gift ORDER BY v DESC LIMIT 15");

  Json biggest = Json::array();
  for (Row& row : db.rows("SELECT viewer, gift, coins, ts FROM events WHERE kind = 'gift' "
                          "ORDER BY coins DESC LIMIT 15")) {
    biggest.push_back({{"name", std::move(row[0])},
                       {"gift", std::move(row[1])},
                       {"coins", std::move(row[2])},
                       {"ts", std::move(row[3])}});
  }
  report["biggest"] = std::move(biggest);

  Json by_hour = Json::array();
  // Hours without events have no element; a null hour forms its own group, which sorts first.
  for (Row& row : db.rows("SELECT hour, COUNT(*) FROM events GROUP BY hour ORDER BY hour")) {
    by_hour.push_back({{"h", std::move(row[0])}, {"v", std::move(row[1])}});
  }
  report["by_hour"] = std::move(by_hour);

  Json by_day = Json::array();
  // The 14 latest dates that have events, which need not be consecutive days. Null dates form one
  // group at the end, cut off once 14 other dates exist.
  for (Row& row : db.rows("SELECT date, COUNT(*) FROM events GROUP BY date ORDER BY date DESC "
                          "LIMIT 14")) {
    by_day.push_back({{"d", std::move(row[0])}, {"v", std::move(row[1])}});
  }
  report["by_day"] = std::move(by_day);

  report["recent"] = recent_events(db);
  report["comments_recent"] = recent_comments(db);
}

Json recent_events(EventDatabase& db) {
  Json recent = Json::array();
  for (Row& row : db.rows("SELECT ts, kind, viewer, gift, coins, count, message FROM events "
                          "ORDER BY id DESC LIMIT 50")) {
    recent.push_back({{"ts", std::move(row[0])},
                      {"kind", std::move(row[1])},
                      {"viewer", std::move(row[2])},
                      {"gift", std::move(row[3])},
                      {"coins", std::move(row[4])},
                      {"count", std::move(row[5])},
                      {"message", std::move(row[6])}});
  }
  return recent;
}

Json recent_comments(EventDatabase& db) {
  Json comments = Json::array();
  // Comments without a message are filtered out before the limit, so they take none of the 60
  // places.
  for (Row& row : db.rows("SELECT ts, viewer, message FROM events WHERE kind = 'comment' "
                          "AND message IS NOT NULL ORDER BY id DESC LIMIT 60")) {
    comments.push_back(
        {{"ts", std::move(row[0])}, {"viewer", std::move(row[1])}, {"message", std::move(row[2])}});
  }
  return comments;
}

std::vector<Row> latest_lives(EventDatabase& db) {
  return db.rows("SELECT id, account, start_ts, end_ts FROM lives ORDER BY id DESC LIMIT 40");
}

Json live_element(const Row& live, Json likes, Json coins, Json gifts, Json comments, Json follows,
                  Json viewers, Json top_donor, Json top_coins) {
  return {{"id", live[0]},      {"account", live[1]},     {"start", live[2]},
          {"end", live[3]},     {"likes", likes},         {"coins", coins},
          {"gifts", gifts},     {"comments", comments},   {"follows", follows},
          {"viewers", viewers}, {"top_donor", top_donor}, {"top_coins", top_coins}};
}

Json live_by_statements(EventDatabase& db, const Row& live) {
  const std::vector<Json> id = {live[0]};
  // An aggregate without GROUP BY yields exactly one row, even for a live with no events, so at(0)
  // finds it and its figures are zeros.
  Row figures = db.rows("SELECT " + std::string(kLiveFigureColumns) +
                            " FROM events WHERE live_id = ?",
                        id)
                    .at(0);
  std::vector<Row> donor = db.rows(
      "SELECT viewer, SUM(coins) AS s FROM events WHERE live_id = ? AND kind = 'gift' "
      "AND viewer IS NOT NULL GROUP BY viewer ORDER BY s DESC LIMIT 1",
      id);
  Json top_donor = donor.empty() ? Json(nullptr) : donor[0][0];
  // Without a donor the figure is 0; with one it is the sum as SQLite gives it, null when none of
  // that viewer's gifts has coins.
  Json top_coins = donor.empty() ? Json(0) : donor[0][1];
  return live_element(live, figures[0], figures[1], figures[2], figures[3], figures[4], figures[5],
                      top_donor, top_coins);
}

Json challenge_items(EventDatabase& db) {
  Json items = Json::array();
  if (!db.has_table("challenge_results")) return items;
  // COUNT skips the null that CASE gives for other outcomes. `avg_win` averages wins only, `avg`
  // each row with seconds: wins of 10 and 20 and a miss of 30 give 15 and 20. Items without a mean
  // for wins sort last.
  for (const Row& row :
       db.rows("SELECT item_name, COUNT(CASE WHEN outcome = 'win' THEN 1 END), "
               "COUNT(CASE WHEN outcome = 'miss' THEN 1 END), "
               "COUNT(CASE WHEN outcome IN ('skip', 'skipok') THEN 1 END), "
               "AVG(CASE WHEN outcome = 'win' THEN seconds END) AS avg_win, AVG(seconds) "
               "FROM challenge_results WHERE item_name IS NOT NULL "
               "GROUP BY item_id ORDER BY avg_win DESC LIMIT 40")) {
    items.push_back({{"name", row[0]},
                     {"wins", row[1]},
                     {"miss", row[2]},
                     {"skips", row[3]},
                     {"avg_win", rounded(row[4])},
                     {"avg", rounded(row[5])}});
  }
  return items;
}

}  // namespace launcher
