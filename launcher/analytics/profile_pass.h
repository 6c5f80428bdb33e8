// The viewer profile's figures from one pass over the viewer's rows of
// `events`, its rowid ranges read on several threads from one state of the
// file, with the same results as the profile's statements: the summary, the
// gifts, the days, the latest rows and the lives attended, without copying
// the rows anywhere.
//
// Like the report's pass, it vouches for its figures only where SQLite's
// rules come down to integer sums and byte equality, and where `id` is the
// rowid (so the latest rows are the last ones read); elsewhere the caller
// reads by statements.
//
// Runs on the thread that owns the request's connection; starts and ends the
// threads it reads with.
#ifndef LAUNCHER_ANALYTICS_PROFILE_PASS_H_
#define LAUNCHER_ANALYTICS_PROFILE_PASS_H_

#include <cstddef>
#include <string>

#include "launcher/sqlite_reading/event_database.h"
#include "launcher/sqlite_reading/read_way.h"

namespace launcher {

// Fills `profile`'s "found", "summary", "gifts", "days", "recent" and its
// lives (live_history.h) for the rows whose viewer is `viewer`, in that
// order, and returns true; false,
// before touching `profile`, when the pass cannot vouch for its figures or
// a statement cannot run as written. Throws DatabaseError otherwise, for a
// value that cannot be passed on after the members before it. Sets `way` to
// the way the rows were read.
// The rows come from the pages of `events` where they can when
// `from_pages`, else always through SQLite.
bool fill_profile_by_pass(EventDatabase& db, const std::string& viewer, std::size_t threads,
                          bool from_pages, Json& profile, ReadWay& way);

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_PROFILE_PASS_H_
