/*
 * Turns gathered figures into the report's JSON, the event-wide members in one function and a
 * single live's element in the other, reading the figures without changing them. Viewers are
 * ranked by offering them one at a time to a short sorted list, while gifts go through a partial
 * sort of light entries. Names stay ids or pointers into the figures until an entry is listed, so
 * text_value runs for listed entries only.
 */
#include "launcher/analytics/report_json.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/analytics/report_statements.h"

namespace launcher::single_pass {

namespace {

constexpr std::size_t kRankingSize = 15;
constexpr std::size_t kDays = 14;

// The first `limit` entries by `before`, as name and figure elements.
template <typename Entry, typename Before, typename Element>
Json top(std::vector<Entry> entries, std::size_t limit, Before before, Element element) {
  // Three entries with a limit of 15 give 3, which keeps the middle iterator of the sort within
  // the list.
  const std::size_t kept = std::min(limit, entries.size());
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept),
                    entries.end(), before);
  Json list = Json::array();
  for (std::size_t i = 0; i < kept; ++i) list.push_back(element(entries[i]));
  return list;
}

// The kRankingSize viewers first by a figure, offered one viewer at a time:
// one below the last kept is passed over after a single comparison.
class ViewerRanking {
 public:
  // Keeps `kept_` sorted, best first. A full list also turns away a figure equal to its last, so
  // on a tie the viewer offered earlier stays.
  void offer(const Sum& figure, std::uint32_t id) {
    if (kept_.size() == kRankingSize && !figure.before(kept_.back().first)) return;
    // Lands after equal figures: with 9, 5, 5 kept, another 5 goes to the end and a 7 goes between
    // 9 and 5.
    const auto at = std::upper_bound(
        kept_.begin(), kept_.end(), figure,
        [](const Sum& offered, const auto& kept) { return offered.before(kept.first); });
    kept_.insert(at, {figure, id});
    if (kept_.size() > kRankingSize) kept_.pop_back();
  }

  Json list(const ViewerIndex& viewers) const {
    Json list = Json::array();
    for (const auto& [figure, id] : kept_) {
      list.push_back({{"name", text_value(viewers.name(id), "viewer")}, {"v", figure.value()}});
    }
    return list;
  }

 private:
  std::vector<std::pair<Sum, std::uint32_t>> kept_;
};

}  // namespace

void fill_event_members(const Figures& f, Json& report) {
  report["totals"] = {
      {"events", f.events},         {"viewers", static_cast<std::int64_t>(f.viewers.size())},
      {"likes", f.likes.or_zero()}, {"coins", f.coins.or_zero()},
      {"gifts", f.gifts.or_zero()}, {"comments", f.comments},
      {"follows", f.follows},       {"shares", f.shares}};

  // The three rankings in one walk over the viewers.
  const ViewerIndex& viewers = f.viewers;
  ViewerRanking likers, commenters, gifters;
  // Ids are offered in ascending order, so equal figures are listed lowest id first.
  for (std::uint32_t id = 0; id < viewers.size(); ++id) {
    const Viewer& viewer = viewers[id];
    // The flag decides who is ranked, not the sum: a null sum would rank after every number and be
    // listed as null.
    if (viewer.liked) likers.offer(viewer.likes, id);
    if (viewer.comments > 0) commenters.offer(Sum::of(viewer.comments), id);
    if (viewer.gave) gifters.offer(viewers.gifts(id).coins, id);
  }
  report["top_likers"] = likers.list(viewers);
  report["top_commenters"] = commenters.list(viewers);
  report["top_gifters"] = gifters.list(viewers);

  std::vector<std::pair<Sum, const std::string*>> gifts;
  // Bound by reference, so `&name` points at the key inside `f`; a copied pair would leave it
  // dangling.
  for (const auto& [name, count] : f.gift_counts) gifts.emplace_back(count, &name);
  report["top_gifts"] = top(
      std::move(gifts), kRankingSize,
      [](const auto& a, const auto& b) { return a.first.before(b.first); },
      [](const auto& entry) {
        return Json{{"name", text_value(*entry.second, "gift")}, {"v", entry.first.value()}};
      });

  std::vector<const BigGift*> big;
  for (const BigGift& gift : f.biggest) big.push_back(&gift);
  report["biggest"] = top(
      std::move(big), kBiggestSize,
      [](const BigGift* a, const BigGift* b) { return bigger(a->coins, b->coins); },
      [](const BigGift* gift) {
        return Json{{"name", gift->viewer.json("viewer")},
                    {"gift", gift->gift.json("gift")},
                    {"coins", gift->coins ? Json(*gift->coins) : Json(nullptr)},
                    {"ts", gift->ts.json("ts")}};
      });

  // The ordered map sorts both sources together, null first: null and 25 here with 7 from
  // `day_hours` list as null, 7, 25.
  std::map<std::optional<std::int64_t>, std::int64_t> hours = f.other_hours;
  for (std::size_t hour = 0; hour < f.day_hours.size(); ++hour) {
    if (f.day_hours[hour] > 0) hours[static_cast<std::int64_t>(hour)] = f.day_hours[hour];
  }
  Json by_hour = Json::array();
  for (const auto& [hour, count] : hours) {
    by_hour.push_back({{"h", hour ? Json(*hour) : Json(nullptr)}, {"v", count}});
  }
  report["by_hour"] = std::move(by_hour);

  Json by_day = Json::array();
  // Walks back from the last key, stopping at 14 days.
  for (auto day = f.days.rbegin(); day != f.days.rend() && by_day.size() < kDays; ++day) {
    by_day.push_back({{"d", text_value(day->first, "date")}, {"v", day->second}});
  }
  // Null dates come last and only if there is room: after 13 dated days they take the fourteenth
  // place, after 14 they are dropped.
  if (f.null_days > 0 && by_day.size() < kDays)
    by_day.push_back({{"d", nullptr}, {"v", f.null_days}});
  report["by_day"] = std::move(by_day);
}

Json live_element_of(const Figures& f, const Row& row) {
  // A live whose id no row of `events` carries has no figures yet.
  static const Live kNoEvents;
  const auto slot = f.live_slots.find(row[0].get<std::int64_t>());
  const Live& live = slot == f.live_slots.end() ? kNoEvents : f.lives[slot->second];
  // These stand when the live has no donors.
  Json top_donor = nullptr;
  Json top_coins = 0;
  const Donor* best = nullptr;
  for (const Donor& donor : live.donors) {
    // A strict comparison, so the first of equal donors is kept.
    if (best == nullptr || donor.coins.before(best->coins)) best = &donor;
  }
  if (best != nullptr) {
    top_donor = text_value(f.viewers.name(best->viewer), "viewer");
    top_coins = best->coins.value();
  }
  return live_element(row, live.likes.or_zero(), live.coins.or_zero(), live.gifts.or_zero(),
                      live.comments, live.follows, static_cast<std::int64_t>(live.viewers.size()),
                      top_donor, top_coins);
}

}  // namespace launcher::single_pass
