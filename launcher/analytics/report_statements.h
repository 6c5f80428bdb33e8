// The analysis report's database members written as one statement per figure
// and two per listed live, so that every figure follows SQLite's own rules by
// construction. The report takes them where its single pass over `events`
// cannot vouch for a result, and the tests hold the single pass to them.
//
// Each function runs on the caller's connection and throws DatabaseError;
// same thread rules as the connection.
#ifndef LAUNCHER_ANALYTICS_REPORT_STATEMENTS_H_
#define LAUNCHER_ANALYTICS_REPORT_STATEMENTS_H_

#include <string_view>
#include <vector>

#include "launcher/sqlite_reading/event_database.h"

namespace launcher {

// `totals` through `comments_recent`, in that order, each member assigned
// once complete: after a failure the members before it stay filled.
void fill_event_members_by_statements(EventDatabase& db, Json& report);

// The latest 50 events and the latest 60 comments with a message.
Json recent_events(EventDatabase& db);
Json recent_comments(EventDatabase& db);

// A live's figures as aggregates over its rows of `events`, in the order of
// its element: likes, coins, gifts, comments, follows, distinct viewers.
inline constexpr std::string_view kLiveFigureColumns =
    "COALESCE(SUM(CASE WHEN kind = 'like' THEN count END), 0), "
    "COALESCE(SUM(CASE WHEN kind = 'gift' THEN coins END), 0), "
    "COALESCE(SUM(CASE WHEN kind = 'gift' THEN COALESCE(count, 1) END), 0), "
    "COUNT(CASE WHEN kind = 'comment' THEN 1 END), "
    "COUNT(CASE WHEN kind = 'follow' THEN 1 END), "
    "COUNT(DISTINCT viewer)";

// The latest 40 rows of `lives`: id, account, start_ts, end_ts.
std::vector<Row> latest_lives(EventDatabase& db);

// The `lives` element of one of those rows, from the events of that live.
Json live_by_statements(EventDatabase& db, const Row& live);

// The `items` list; empty without a `challenge_results` table.
Json challenge_items(EventDatabase& db);

// The `lives` element with its figures in order.
Json live_element(const Row& live, Json likes, Json coins, Json gifts, Json comments, Json follows,
                  Json viewers, Json top_donor, Json top_coins);

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_REPORT_STATEMENTS_H_
