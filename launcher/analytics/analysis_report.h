// The live analysis report: totals, rankings, activity, latest events,
// per-live statistics and challenge items over the live bot's event
// database, with the current account's largest VIP donor totals. Reads the
// bot's files afresh on every call and never writes them.
//
// Safe from any thread; concurrent calls share nothing.
#ifndef LAUNCHER_ANALYTICS_ANALYSIS_REPORT_H_
#define LAUNCHER_ANALYTICS_ANALYSIS_REPORT_H_

#include <cstddef>
#include <filesystem>

#include "launcher/sqlite_reading/event_database.h"
#include "launcher/sqlite_reading/read_way.h"

namespace launcher {

// How the figures over `events` are gathered: one pass over the table (with
// the statements where the pass cannot vouch for a figure), its rows read
// from the table's pages where they can be or always through SQLite (the
// pass's fallback, for tests); or one statement per figure. All give the
// same report; the last is the reference.
enum class ReportMethod { single_pass, row_function, statements };

// The AnalysisReport of WORKDIR, every figure from one state of the file.
// Never throws: a failure ends the database steps and its message goes under
// "error", after what was computed before it. The single pass reads on
// reading_threads(threads) threads; `way_taken`, when given, is set to the
// way the figures of `events` were read.
Json analyse(const std::filesystem::path& workdir);
Json analyse(const std::filesystem::path& workdir, ReportMethod method,
             std::chrono::milliseconds busy_time = kBusyTime, std::size_t threads = 0,
             ReadWay* way_taken = nullptr);

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_ANALYSIS_REPORT_H_
