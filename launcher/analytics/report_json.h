// The analysis report's members made from the single pass's figures, in the
// form and order that the statements of report_statements.h give them.
//
// Only reads the figures; same thread rules as the pass that holds them.
#ifndef LAUNCHER_ANALYTICS_REPORT_JSON_H_
#define LAUNCHER_ANALYTICS_REPORT_JSON_H_

#include "launcher/analytics/event_database.h"
#include "launcher/analytics/report_figures.h"

namespace launcher::single_pass {

// `totals` through `by_day`, in that order, each assigned once complete.
// Throws DatabaseError for a value that cannot be passed on, leaving the
// members before it filled.
void fill_event_members(const Figures& figures, Json& report);

// The `lives` element of a row of latest_lives with a whole-number id.
Json live_element_of(const Figures& figures, const Row& live);

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_REPORT_JSON_H_
