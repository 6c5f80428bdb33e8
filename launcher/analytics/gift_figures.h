// The gifts of `events`: each gift's count and coins (the report's top gifts
// by count, a viewer's gifts by coins), and the largest gifts given.
//
// Plain values: each belongs to the pass that holds it, on one thread.
#ifndef LAUNCHER_ANALYTICS_GIFT_FIGURES_H_
#define LAUNCHER_ANALYTICS_GIFT_FIGURES_H_

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "launcher/analytics/kind_counts.h"
#include "launcher/analytics/pass_values.h"

namespace launcher::single_pass {

// The first `limit` entries by `before`, as elements of a JSON list.
template <typename Entry, typename Before, typename Element>
Json first_listed(std::vector<Entry> entries, std::size_t limit, Before before, Element element) {
  const std::size_t kept = std::min(limit, entries.size());
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept),
                    entries.end(), before);
  Json list = Json::array();
  for (std::size_t i = 0; i < kept; ++i) list.push_back(element(entries[i]));
  return list;
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// SUM(COALESCE(count, 1)) and SUM(coins) of the gift rows, by gift name.
class GiftTally {
 public:
  // A gift row (`event`); throws CannotVouch for a name that is neither text
  // nor null. A null name is not listed.
  template <typename Row>
  void add(const Row& row, int name_column, const Event& event) {
    const std::optional<std::string_view> name = text_or_null(row, name_column);
    if (!name) return;
    auto found = gifts_.find(*name);
    if (found == gifts_.end()) found = gifts_.emplace(std::string(*name), Figures{}).first;
    found->second.count.add(event.gift_count);
    if (event.amount) found->second.coins.add(*event.amount);
  }

  void merge(const GiftTally& part) {
    for (const auto& [name, figures] : part.gifts_) {
      auto found = gifts_.find(name);
      if (found == gifts_.end()) found = gifts_.emplace(name, Figures{}).first;
      found->second.count.merge(figures.count);
      found->second.coins.merge(figures.coins);
    }
  }

  // The `limit` gifts given most often: [{"name", "v": count}...].
  Json by_count(std::size_t limit) const {
    return first_listed(
        entries(), limit,
        [](const Entry& a, const Entry& b) { return a.second->count.before(b.second->count); },
        [](const Entry& entry) {
          return Json{{"name", text_value(*entry.first, "gift")},
                      {"v", entry.second->count.value()}};
        });
  }

  // The `limit` gifts of most coins: [{"name", "count", "coins"}...].
  Json by_coins(std::size_t limit) const {
    return first_listed(
        entries(), limit,
        [](const Entry& a, const Entry& b) {
          return a.second->coins.total() > b.second->coins.total();
        },
        [](const Entry& entry) {
          return Json{{"name", text_value(*entry.first, "gift")},
                      {"count", entry.second->count.value()},
                      {"coins", entry.second->coins.or_zero()}};
        });
  }

 private:
  struct Figures {
    Sum count;
    Sum coins;
  };
  using Entry = std::pair<const std::string*, const Figures*>;
  std::vector<Entry> entries() const {
    std::vector<Entry> list;
    list.reserve(gifts_.size());
    for (const auto& [name, figures] : gifts_) list.emplace_back(&name, &figures);
    return list;
  }

  // Looked up by string_view, without making a string per row.
  std::unordered_map<std::string, Figures, StringHash, std::equal_to<>> gifts_;
};

// `ORDER BY coins DESC LIMIT 15` of the gift rows: viewer, gift, coins, ts.
class BiggestGifts {
 public:
  static constexpr std::size_t kListed = 15;

  // A gift row with `coins`.
  template <typename Row>
  void add(const Row& row, std::optional<std::int64_t> coins, int viewer, int gift, int ts) {
    if (gifts_.size() == kListed) {
      const auto smallest =
          std::min_element(gifts_.begin(), gifts_.end(),
                           [](const Gift& a, const Gift& b) { return bigger(b.coins, a.coins); });
      if (!bigger(coins, smallest->coins)) return;
      gifts_.erase(smallest);
    }
    Gift& kept = gifts_.emplace_back();
    kept.coins = coins;
    store(row, viewer, kept.viewer);
    store(row, gift, kept.gift);
    store(row, ts, kept.ts);
  }

  void merge(const BiggestGifts& part) {
    gifts_.insert(gifts_.end(), part.gifts_.begin(), part.gifts_.end());
    if (gifts_.size() <= kListed) return;
    std::nth_element(gifts_.begin(), gifts_.begin() + kListed - 1, gifts_.end(),
                     [](const Gift& a, const Gift& b) { return bigger(a.coins, b.coins); });
    gifts_.resize(kListed);
  }

  Json json() const {
    std::vector<const Gift*> gifts;
    for (const Gift& gift : gifts_) gifts.push_back(&gift);
    return first_listed(
        std::move(gifts), kListed,
        [](const Gift* a, const Gift* b) { return bigger(a->coins, b->coins); },
        [](const Gift* gift) {
          return Json{{"name", gift->viewer.json("viewer")},
                      {"gift", gift->gift.json("gift")},
                      {"coins", gift->coins ? Json(*gift->coins) : Json(nullptr)},
                      {"ts", gift->ts.json("ts")}};
        });
  }

 private:
  struct Gift {
    std::optional<std::int64_t> coins;
    StoredValue viewer;
    StoredValue gift;
    StoredValue ts;
  };
  // Descending coins, a null after every number.
  static bool bigger(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
    if (a.has_value() != b.has_value()) return a.has_value();
    return a && *a > *b;
  }

  std::vector<Gift> gifts_;  // at most kListed, unordered
};

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_GIFT_FIGURES_H_
