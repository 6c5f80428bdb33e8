// The tables the page exports, read from the live bot's event database: every
// live with its figures, every viewer who gave a gift, and one viewer's gift
// events. Each is one or two statements whose cost does not grow with the
// number of lives.
//
// Each function runs on the caller's connection and throws DatabaseError;
// same thread rules as the connection.
#ifndef LAUNCHER_EXPORTS_EXPORT_TABLES_H_
#define LAUNCHER_EXPORTS_EXPORT_TABLES_H_

#include <string>
#include <string_view>
#include <vector>

#include "launcher/analytics/vip_donors.h"
#include "launcher/sqlite_reading/event_database.h"

namespace launcher {

struct ExportTable {
  std::vector<std::string> header;
  std::vector<Row> rows;
};

// Every row of `lives`, newest first, with the figures of the analysis
// report's lives (and the same rules: 0 for what a live without events has
// not, the top donor's coins 0 without a donor), its end, its length in
// whole minutes (empty while it runs) and its account.
ExportTable lives_table(EventDatabase& db);

// Every viewer with a gift row, by coins given, largest first (a viewer whose
// gifts carry no coins last, then by name): the figures of the report's
// base donors, with gifts sent, gift events, lives with a gift, first and
// last gift, and the viewer's total in `vip` (the current account's VIP
// donor totals), empty when it has none.
ExportTable gifters_table(EventDatabase& db, const VipTotals& vip);

// The gift rows of `viewer` (compared exactly), newest first: when, the gift,
// the number sent (a missing count counts one, as everywhere), the coins and
// the account.
ExportTable viewer_gifts_table(EventDatabase& db, std::string_view viewer);

}  // namespace launcher

#endif  // LAUNCHER_EXPORTS_EXPORT_TABLES_H_
