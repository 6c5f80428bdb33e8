// The single pass's scan of `events`, or of rowid ranges of it: every row
// reaches an aggregate function defined on the connection for this one
// statement, with its values as SQLite holds them, and is added to the
// figures there and then.
//
// Runs on the caller's connection: same thread rules as the connection.
#ifndef LAUNCHER_ANALYTICS_REPORT_SCAN_H_
#define LAUNCHER_ANALYTICS_REPORT_SCAN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/analytics/report_figures.h"
#include "launcher/sqlite_reading/event_database.h"
#include "launcher/sqlite_reading/rowid_ranges.h"
#include "launcher/sqlite_reading/table_records.h"

namespace launcher::single_pass {

// Adds every row of the ranges of `events` taken from `ranges`, in the
// order taken, to `figures`, which start empty; only the lives whose ids are
// in `lives` get figures of their own. Throws CannotVouch for a row whose
// figures would need more of SQLite's rules than integer sums and byte
// equality, DatabaseError when a statement fails.
void scan(EventDatabase& db, RangeQueue& ranges, const std::vector<std::int64_t>& lives,
          Figures& figures);

// Where the scan finds its columns in the records of `events`; empty where
// they cannot be read from the pages.
std::optional<RecordLayout> record_layout(const TableRecords& records);

// The same scan, from the pages of `events` (`records`, on the ranges'
// connection), for ranges with a rowid. Throws UnreadablePages as well.
void scan(TableRecords& records, const RecordLayout& layout, RangeQueue& ranges,
          const std::vector<std::int64_t>& lives, Figures& figures);

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_REPORT_SCAN_H_
