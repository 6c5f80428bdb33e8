// The figures of each viewer: likes, comments and coins (the report's three
// rankings), and the lives each one attended and gave in (their viewers and
// donors, kept by LiveFigures). A row's viewer is looked up once per row, so
// what a row adds to its viewer is applied in batches, a batch behind the
// rows read: the memory each update reaches (the viewer's slot, then its
// figures) is asked for well before it is used.
//
// Belongs to the pass that holds it, on one thread.
#ifndef LAUNCHER_ANALYTICS_VIEWER_FIGURES_H_
#define LAUNCHER_ANALYTICS_VIEWER_FIGURES_H_

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "launcher/analytics/kind_counts.h"
#include "launcher/analytics/live_figures.h"
#include "launcher/analytics/pass_values.h"
#include "launcher/analytics/viewer_index.h"

namespace launcher::single_pass {

class ViewerFigures {
 public:
  // A row whose viewer is in `column`, with its event, in the live of slot
  // `live` of `lives` (kNoLive for none). A null viewer counts nowhere;
  // throws CannotVouch for one that is neither text nor null.
  template <typename Row>
  void add(const Row& row, int column, const Event& event, std::uint32_t live, LiveFigures& lives) {
    switch (row.type(column)) {
      case SQLITE_NULL:
        return;
      case SQLITE_TEXT:
        break;
      default:
        throw CannotVouch{};
    }
    Batch& filling = batches_[filling_];
    Update& update = filling.updates[filling.size++];
    update.name.assign(row.text(column));
    update.kind = event.kind;
    update.has_amount = event.amount.has_value();
    if (event.amount) update.amount = *event.amount;
    update.live = live;
    index_.prefetch(update.name);
    if (filling.size == kBatch) end_batch(lives);
  }

  // Once the part's rows are added: the last batches, then what each viewer
  // gave in the live of its last row goes to that live's donors.
  void end_part(LiveFigures& lives);

  // Adds the viewers of another part; returns the whole's id of each of the
  // part's viewers.
  std::vector<std::uint32_t> merge(const ViewerFigures& part);

  std::size_t size() const { return index_.size(); }
  const ViewerIndex& index() const { return index_; }

  // `top_likers`, `top_commenters` and `top_gifters`, in that order.
  void fill_rankings(Json& report) const;

 private:
  static constexpr std::size_t kBatch = 32;
  // What a row adds to its viewer. Plain fields, each stored apart: a
  // std::optional copied in whole is read back over the narrower stores
  // that just wrote it, which the processor cannot forward.
  struct Update {
    ViewerName name;
    EventKind kind = EventKind::other;
    // A like's count, or a gift's coins, when not null.
    bool has_amount = false;
    std::int64_t amount = 0;
    std::uint32_t live = kNoLive;
  };
  // The updates of one batch, and the viewer ids they are applied to.
  struct Batch {
    std::array<Update, kBatch> updates;
    std::array<std::uint32_t, kBatch> ids{};
    std::size_t size = 0;
  };

  // The filling batch is full (or the rows are all read): its viewers'
  // figures are asked for, and the batch before it is applied.
  void end_batch(LiveFigures& lives);
  void apply_batch(Batch& batch, LiveFigures& lives);
  // Inlined into apply_batch, its one caller.
  [[gnu::always_inline]] void apply(const Update& update, std::uint32_t id, LiveFigures& lives);

  ViewerIndex index_;
  // The batch being filled, and the one whose viewers are on their way.
  std::array<Batch, 2> batches_;
  std::size_t filling_ = 0;
};

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_VIEWER_FIGURES_H_
