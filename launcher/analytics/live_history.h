// A viewer's history of lives, as the profile lists it: how many lives they
// attended (lives with at least one of their rows in `events`; a row whose
// `live_id` is null belongs to no live) and, for the latest of those by id,
// the coins of their gift rows in each, with the live's start and end from
// `lives`. The profile's pass and its statements both end here, so either
// way the lives are looked up alike.
//
// Runs on the thread that owns the request's connection.
#ifndef LAUNCHER_ANALYTICS_LIVE_HISTORY_H_
#define LAUNCHER_ANALYTICS_LIVE_HISTORY_H_

#include <cstddef>
#include <vector>

#include "launcher/sqlite_reading/event_database.h"

namespace launcher {

// How many of the latest lives the profile lists.
inline constexpr std::size_t kLivesListed = 20;

// One attended live: its `live_id`, and the coins the viewer gave in it (0
// when there is nothing to sum).
struct AttendedLive {
  Json id;
  Json coins;
};

// Sets "lives_attended" to `attended` and "last_lives" to `latest` (newest
// first, at most kLivesListed), each live as {"id", "start", "end",
// "coins"}. Start and end are null for a live that `lives` does not list, or
// when `lives` cannot be read as written (no such table or column). Throws
// DatabaseError for a state of the file (locked, damaged).
void fill_live_history(EventDatabase& db, Json attended, const std::vector<AttendedLive>& latest,
                       Json& profile);

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_LIVE_HISTORY_H_
