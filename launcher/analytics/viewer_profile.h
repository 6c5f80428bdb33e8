// The viewer profile: what the live bot's event database and the current
// account's VIP donor totals hold about one viewer, given by name. Reads the
// bot's files afresh on every call and never writes them.
//
// Safe from any thread; concurrent calls share nothing.
#ifndef LAUNCHER_ANALYTICS_VIEWER_PROFILE_H_
#define LAUNCHER_ANALYTICS_VIEWER_PROFILE_H_

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "launcher/sqlite_reading/event_database.h"
#include "launcher/sqlite_reading/read_way.h"

namespace launcher {

// Where the figures come from: one pass over the viewer's rows of `events`
// (profile_pass.h; its rows read from the pages where they can be, or, with
// row_function, always through SQLite), with, where the pass cannot vouch for them, the
// statements over a copy of the viewer's rows in a TEMP table of the
// request's connection (over `events` itself when the copy cannot keep
// SQLite's rules, such as a column collation); or the statements over
// `events` directly. Both give the same profile; the second is the
// reference.
enum class ProfileMethod { single_pass, row_function, statements };

// The ViewerProfile of `name` (trimmed; compared exactly), every figure from
// one state of the file. Never throws: a failure ends the database steps and
// its message goes under "error". The pass reads on reading_threads(threads)
// threads; `way_taken`, when given, is set to the way the viewer's rows were
// read.
Json profile(const std::filesystem::path& workdir, std::string_view name);
Json profile(const std::filesystem::path& workdir, std::string_view name, ProfileMethod method,
             std::chrono::milliseconds busy_time = kBusyTime, std::size_t threads = 0,
             ReadWay* way_taken = nullptr);

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_VIEWER_PROFILE_H_
