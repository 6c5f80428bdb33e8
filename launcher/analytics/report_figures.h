// What the report's pass gathers over `events`, or over the rowid ranges of
// it that one thread read: one figure per member, each a type that keeps
// its whole life (what a row adds, how two parts combine, its JSON). This
// file is the list of them and of the columns they read; a new figure is a
// member here, a line in each of add, merge and fill, and its columns in
// kReportColumns.
//
// Belongs to one part of a pass, on one thread.
#ifndef LAUNCHER_ANALYTICS_REPORT_FIGURES_H_
#define LAUNCHER_ANALYTICS_REPORT_FIGURES_H_

#include <cstdint>
#include <vector>

#include "launcher/analytics/gift_figures.h"
#include "launcher/analytics/kind_counts.h"
#include "launcher/analytics/live_figures.h"
#include "launcher/analytics/pass_columns.h"
#include "launcher/analytics/time_counts.h"
#include "launcher/analytics/viewer_figures.h"

namespace launcher::single_pass {

// The columns of `events` the report's figures read.
inline constexpr ColumnList<9> kReportColumns{
    {"kind", "viewer", "gift", "coins", "count", "hour", "date", "live_id", "ts"}};

// A cache line of its own: the parts of a pass lie side by side, each
// written on every row by its own thread.
struct alignas(64) Figures {
  // Each column's number in a row of the pass.
  static constexpr int kKind = kReportColumns["kind"];
  static constexpr int kViewer = kReportColumns["viewer"];
  static constexpr int kGift = kReportColumns["gift"];
  static constexpr int kCoins = kReportColumns["coins"];
  static constexpr int kCount = kReportColumns["count"];
  static constexpr int kHour = kReportColumns["hour"];
  static constexpr int kDate = kReportColumns["date"];
  static constexpr int kLiveId = kReportColumns["live_id"];
  static constexpr int kTs = kReportColumns["ts"];

  KindCounts totals;
  ViewerFigures viewers;
  GiftTally gifts;
  BiggestGifts biggest;
  HourCounts hours;
  DayCounts days;
  LiveFigures lives;

  // Before the first row: the lives that get figures of their own.
  void follow(const std::vector<std::int64_t>& live_ids) { lives.follow(live_ids); }

  // Throws CannotVouch for a row whose figures would need more of SQLite's
  // rules than integer sums and byte equality.
  template <typename Row>
  void add(const Row& row) {
    const Event event = Event::of(row, kKind, kCount, kCoins);
    totals.add(event);
    hours.add(row, kHour);
    days.add(row, kDate);
    const std::uint32_t live = lives.add(row, kLiveId, event);
    if (event.kind == EventKind::gift) {
      gifts.add(row, kGift, event);
      biggest.add(row, event.amount, kViewer, kGift, kTs);
    }
    viewers.add(row, kViewer, event, live, lives);
  }

  // Once the part's rows are all added.
  void end_part() { viewers.end_part(lives); }

  // Adds `part`, the figures of other ranges, taking its lists over. Throws
  // CannotVouch when a sum could overflow.
  void merge(Figures&& part);

  // Once every part is in.
  void finish() { lives.finish(viewers.size()); }

  // `totals` through `by_day`, in that order. Throws DatabaseError for a
  // value that cannot be passed on, leaving the members before it filled.
  void fill(Json& report) const;

  // The `lives` element of a row of latest_lives with a whole-number id.
  Json live(const Row& row) const { return lives.element(row, viewers.index()); }
};

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_REPORT_FIGURES_H_
