#include "launcher/exports/export_tables.h"

#include <map>
#include <string>

#include "launcher/analytics/report_statements.h"

namespace launcher {

ExportTable lives_table(EventDatabase& db) {
  // Two passes over `events` whatever the number of lives: one grouped by
  // live, one by live and viewer for the top donors. A live's top donor is
  // the viewer of its largest sum (SQLite takes a bare column from the row
  // of MAX); with only null sums, any donor of the live, as in the report.
  // The length is counted in whole seconds and rounded to the minute, halves
  // up, as the page does; null (an empty cell) while the live runs, or for a
  // time that does not read.
  return {
      {"Debut", "Fin", "Duree (min)", "Compte", "Likes", "Pieces", "Cadeaux", "Commentaires",
       "Follows", "Spectateurs", "Top donateur", "Pieces du top donateur"},
      db.rows("WITH figures(live_id, likes, coins, gifts, comments, follows, viewers) AS ("
              " SELECT live_id, " +
              std::string(kLiveFigureColumns) +
              " FROM events WHERE live_id IS NOT NULL GROUP BY live_id),"
              " sums AS (SELECT live_id, viewer, SUM(coins) AS s FROM events"
              "  WHERE kind = 'gift' AND viewer IS NOT NULL AND live_id IS NOT NULL"
              "  GROUP BY live_id, viewer),"
              " donors AS (SELECT live_id, viewer, MAX(s) AS s FROM sums GROUP BY live_id) "
              "SELECT l.start_ts, l.end_ts,"
              " MAX(0, (unixepoch(l.end_ts) - unixepoch(l.start_ts) + 30) / 60),"
              " l.account, COALESCE(f.likes, 0), COALESCE(f.coins, 0), COALESCE(f.gifts, 0),"
              " COALESCE(f.comments, 0), COALESCE(f.follows, 0), COALESCE(f.viewers, 0),"
              " d.viewer, CASE WHEN d.viewer IS NULL THEN 0 ELSE d.s END "
              "FROM lives AS l LEFT JOIN figures AS f ON f.live_id = l.id"
              " LEFT JOIN donors AS d ON d.live_id = l.id "
              "ORDER BY l.id DESC")};
}

ExportTable gifters_table(EventDatabase& db, const VipTotals& vip) {
  ExportTable table{{"Rang", "Spectateur", "Pieces", "Cadeaux", "Dons", "Lives", "Premier don",
                     "Dernier don", "Pieces VIP"},
                    db.rows("SELECT viewer, SUM(coins) AS c, SUM(COALESCE(count, 1)), COUNT(*),"
                            " COUNT(DISTINCT live_id), MIN(ts), MAX(ts) FROM events"
                            " WHERE kind = 'gift' AND viewer IS NOT NULL"
                            " GROUP BY viewer ORDER BY c DESC, viewer")};
  // The file's first entry of a name, as the profile takes it.
  std::map<std::string_view, std::int64_t> vip_coins;
  for (const auto& [name, coins] : vip) vip_coins.emplace(name, coins);
  std::int64_t rank = 0;
  for (Row& row : table.rows) {
    const auto found =
        row[0].is_string() ? vip_coins.find(row[0].get_ref<const std::string&>()) : vip_coins.end();
    row.push_back(found == vip_coins.end() ? Json(nullptr) : Json(found->second));
    row.insert(row.begin(), ++rank);
  }
  return table;
}

ExportTable viewer_gifts_table(EventDatabase& db, std::string_view viewer) {
  return {{"Date", "Cadeau", "Nombre", "Pieces", "Compte"},
          db.rows("SELECT ts, gift, COALESCE(count, 1), coins, account FROM events"
                  " WHERE viewer = ? AND kind = 'gift' ORDER BY id DESC",
                  {std::string(viewer)})};
}

}  // namespace launcher
