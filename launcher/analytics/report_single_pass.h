// The analysis report's figures over `events` gathered in one pass: the
// totals, the rankings, the largest gifts, the activity by hour and by day
// and the figures of every live, from a single scan of the table (its rowid
// ranges read on several threads, one state of the file), with the same
// results as the statements of report_statements.h.
//
// The pass vouches for its figures only where SQLite's rules come down to
// plain arithmetic and byte equality: it gives up (and the caller runs the
// statements) on a column collation, a value of an unexpected storage class
// (a REAL count or coins, a non-text viewer, gift or date, ...), a sum that
// would overflow, or a statement that cannot run as written; any other
// failure (a lock held too long, a damaged file) is thrown.
//
// The scan is report_scan.h; the figures it gathers, their merging and the
// report's members made from them are report_figures.h.
//
// One pass belongs to one thread, which owns the request's connection; the
// pass starts and ends the threads it reads with.
#ifndef LAUNCHER_ANALYTICS_REPORT_SINGLE_PASS_H_
#define LAUNCHER_ANALYTICS_REPORT_SINGLE_PASS_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "launcher/sqlite_reading/event_database.h"
#include "launcher/sqlite_reading/read_way.h"

namespace launcher {

namespace single_pass {
struct Figures;
}

class ReportPass {
 public:
  // The report's work that needs no figure of the pass, given a connection
  // on the same state as `db`; it keeps its own failures.
  using Beside = std::function<void(EventDatabase&)>;

  // Scans `events` once, on reading_threads(threads) threads, with figures
  // of their own for the lives whose ids are `lives`. Null when the pass
  // cannot vouch for its figures or a statement cannot run as written;
  // throws DatabaseError otherwise. Once the rows are read, `beside` (when
  // set) runs on a thread of its own while the parts of the pass are merged
  // (after them when the pass reads on one thread); a pass that is not null
  // has run it once.
  // The rows come from the pages of `events` where they can when
  // `from_pages`, else always through SQLite.
  static std::unique_ptr<ReportPass> run(EventDatabase& db, std::size_t threads,
                                         const std::vector<std::int64_t>& lives,
                                         const Beside& beside = nullptr, bool from_pages = true);

  ~ReportPass();

  // `totals` through `by_day`, in that order, each assigned once complete.
  // Throws DatabaseError for a value that cannot be passed on, leaving the
  // members before it filled.
  void fill(Json& report) const;

  // The `lives` element of a row of latest_lives whose whole-number id was
  // among the pass's `lives`.
  Json live(const Row& live) const;

  // Whether the rows came from the pages or through the row function.
  ReadWay way() const { return way_; }

 private:
  ReportPass(std::unique_ptr<single_pass::Figures> figures, Json members,
             std::exception_ptr members_failure, ReadWay way);

  std::unique_ptr<single_pass::Figures> figures_;
  // `totals` through `by_day`, made while the merge's other thread still
  // reads, and the failure that ended them.
  Json members_;
  std::exception_ptr members_failure_;
  ReadWay way_;
};

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_REPORT_SINGLE_PASS_H_
