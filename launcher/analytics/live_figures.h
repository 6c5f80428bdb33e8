// The figures of each live the report lists: its counts by kind, its
// viewers and its donors, the viewer who gave the most. A live's rows are
// read in runs (one per part of the pass that met them); its viewers and
// donors are noted once per run and counted once when the parts are in.
//
// Plain values: belongs to the pass that holds it, on one thread.
#ifndef LAUNCHER_ANALYTICS_LIVE_FIGURES_H_
#define LAUNCHER_ANALYTICS_LIVE_FIGURES_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "launcher/analytics/kind_counts.h"
#include "launcher/analytics/pass_values.h"
#include "launcher/analytics/viewer_index.h"

namespace launcher::single_pass {

// What one viewer gave during one run of a live's rows.
struct Donor {
  std::uint32_t viewer = 0;
  Sum coins;
};

struct Live {
  KindCounts counts;
  // The live's viewers, once per run of its rows; distinct when it has one
  // run only.
  std::vector<std::uint32_t> viewers;
  // Its donors (viewers with a gift row), once per run of its rows.
  std::vector<Donor> donors;
  std::uint32_t runs = 0;
};

class LiveFigures {
 public:
  // The lives that get figures of their own, by id.
  void follow(const std::vector<std::int64_t>& ids);

  // Counts the row's event in its live, when that live is followed, and
  // returns the live's slot (kNoLive otherwise). Throws CannotVouch for a
  // live id that is neither whole nor null.
  template <typename Row>
  std::uint32_t add(const Row& row, int column, const Event& event) {
    switch (row.type(column)) {
      case SQLITE_INTEGER: {
        // Rows of one live follow each other: look the slot up on a change.
        const std::int64_t id = row.integer(column);
        if (!cached_ || id != cached_id_) {
          const auto slot = slots_.find(id);
          cached_slot_ = slot == slots_.end() ? kNoLive : slot->second;
          cached_id_ = id;
          cached_ = true;
          if (cached_slot_ != kNoLive) ++lives_[cached_slot_].runs;
        }
        // A live not followed counts in the totals only.
        if (cached_slot_ != kNoLive) lives_[cached_slot_].counts.add(event);
        return cached_slot_;
      }
      case SQLITE_NULL:
        return kNoLive;
      default:
        throw CannotVouch{};
    }
  }

  Live& operator[](std::uint32_t slot) { return lives_[slot]; }

  // Adds a part's lives; their viewers and donors move over, their ids made
  // the whole's by `viewer_ids`.
  void merge(LiveFigures&& part, const std::vector<std::uint32_t>& viewer_ids);

  // Once every part is in: each live's viewers and donors counted once, of
  // `viewers` viewers in all.
  void finish(std::size_t viewers);

  // The `lives` element of a row of latest_lives with a whole-number id.
  Json element(const Row& live, const ViewerIndex& viewers) const;

 private:
  // The lives followed, by id: index in lives_.
  std::unordered_map<std::int64_t, std::uint32_t> slots_;
  std::vector<Live> lives_;
  bool cached_ = false;
  std::int64_t cached_id_ = 0;
  std::uint32_t cached_slot_ = kNoLive;
};

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_LIVE_FIGURES_H_
