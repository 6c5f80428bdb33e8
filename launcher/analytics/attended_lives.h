// The lives of the rows a pass reads, by `live_id`: COUNT(DISTINCT live_id)
// and, for each live, the coins of its gift rows
// (COALESCE(SUM(CASE WHEN kind = 'gift' THEN coins END), 0) ... GROUP BY
// live_id ORDER BY live_id DESC). The profile tells a viewer's lives with
// them.
//
// Plain values: each belongs to the pass that holds it, on one thread.
#ifndef LAUNCHER_ANALYTICS_ATTENDED_LIVES_H_
#define LAUNCHER_ANALYTICS_ATTENDED_LIVES_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "launcher/analytics/kind_counts.h"
#include "launcher/analytics/live_history.h"
#include "launcher/analytics/pass_values.h"

namespace launcher::single_pass {

class AttendedLives {
 public:
  AttendedLives() = default;
  // The sum of the current live is held by address, into this one's map.
  AttendedLives(const AttendedLives&) = delete;
  AttendedLives& operator=(const AttendedLives&) = delete;
  AttendedLives(AttendedLives&&) = default;
  AttendedLives& operator=(AttendedLives&&) = default;

  // The row's event (`event`) in its live; a null live_id is no live.
  // Throws CannotVouch for a live_id that is neither whole nor null.
  template <typename Row>
  void add(const Row& row, int column, const Event& event) {
    switch (row.type(column)) {
      case SQLITE_INTEGER: {
        // Rows of one live follow each other: its sum is looked up on a
        // change only.
        const std::int64_t id = row.integer(column);
        if (current_ == nullptr || id != current_id_) {
          current_ = &coins_[id];
          current_id_ = id;
        }
        if (event.kind == EventKind::gift && event.amount) current_->add(*event.amount);
        break;
      }
      case SQLITE_NULL:
        break;
      default:
        throw CannotVouch{};
    }
  }

  void merge(const AttendedLives& part) {
    for (const auto& [id, coins] : part.coins_) coins_[id].merge(coins);
  }

  std::int64_t count() const { return static_cast<std::int64_t>(coins_.size()); }

  // The latest `limit` lives by id, newest first.
  std::vector<AttendedLive> latest(std::size_t limit) const {
    std::vector<AttendedLive> lives;
    for (auto live = coins_.rbegin(); live != coins_.rend() && lives.size() < limit; ++live) {
      lives.push_back({live->first, live->second.or_zero()});
    }
    return lives;
  }

 private:
  std::map<std::int64_t, Sum> coins_;
  std::int64_t current_id_ = 0;
  Sum* current_ = nullptr;
};

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_ATTENDED_LIVES_H_
