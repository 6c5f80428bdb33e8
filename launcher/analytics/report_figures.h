// What the single pass gathers over `events`, or over one rowid range of it:
// the totals, the figures of each viewer and of each live, the gift counts,
// the activity by hour and by day and the largest gifts. The scan
// (report_scan.h) fills them, report_merge.h adds the figures of the ranges
// together, and the report's members (report_json.h) are made from them.
//
// Plain data: belongs to one pass, on one thread.
#ifndef LAUNCHER_ANALYTICS_REPORT_FIGURES_H_
#define LAUNCHER_ANALYTICS_REPORT_FIGURES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "launcher/analytics/pass_values.h"
#include "launcher/analytics/viewer_index.h"

namespace launcher::single_pass {

// How many of the largest gifts are kept, and listed.
inline constexpr std::size_t kBiggestSize = 15;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
// Looked up by string_view, without making a string per row.
template <typename Value>
using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

// What one viewer gave during one run of a live's rows.
struct Donor {
  std::uint32_t viewer = 0;
  Sum coins;
};

struct Live {
  Sum likes;
  Sum coins;
  Sum gifts;
  std::int64_t comments = 0;
  std::int64_t follows = 0;
  // The live's viewers, once per run of its rows; distinct when it has one
  // run only.
  std::vector<std::uint32_t> viewers;
  // Its donors (viewers with a gift row), once per run of its rows.
  std::vector<Donor> donors;
  std::uint32_t runs = 0;
};

struct BigGift {
  std::optional<std::int64_t> coins;
  StoredValue viewer;
  StoredValue gift;
  StoredValue ts;
};

// Descending coins, a null after every number.
inline bool bigger(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  if (a.has_value() != b.has_value()) return a.has_value();
  return a && *a > *b;
}

// A cache line of its own: the parts of a pass lie side by side, each
// written on every row by its own thread.
struct alignas(64) Figures {
  std::int64_t events = 0;
  Sum likes;
  Sum coins;
  Sum gifts;
  std::int64_t comments = 0;
  std::int64_t follows = 0;
  std::int64_t shares = 0;

  ViewerIndex viewers;
  StringMap<Sum> gift_counts;

  std::array<std::int64_t, 24> day_hours{};
  std::map<std::optional<std::int64_t>, std::int64_t> other_hours;  // nullopt sorts first
  std::map<std::string, std::int64_t, std::less<>> days;
  std::int64_t null_days = 0;

  std::vector<BigGift> biggest;  // at most kBiggestSize, unordered

  // The lives followed (those the report lists), by id: index in lives.
  std::unordered_map<std::int64_t, std::uint32_t> live_slots;
  std::vector<Live> lives;
};

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_REPORT_FIGURES_H_
