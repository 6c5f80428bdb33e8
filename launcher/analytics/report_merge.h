// The figures of the parts of a pass over `events` (each the rowid ranges
// one thread read), scanned apart, added into those of the whole table: what
// the scan of the whole table in rowid order would have gathered.
//
// Plain functions over figures that belong to the calling thread.
#ifndef LAUNCHER_ANALYTICS_REPORT_MERGE_H_
#define LAUNCHER_ANALYTICS_REPORT_MERGE_H_

#include "launcher/analytics/report_figures.h"

namespace launcher::single_pass {

// Adds `part`, the figures of another part, to `whole`, taking its lists
// over. Throws CannotVouch when a sum could overflow.
void merge(Figures& whole, Figures&& part);

// Once every part is in: each live's viewers and donors counted once.
void finish(Figures& figures);

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_REPORT_MERGE_H_
