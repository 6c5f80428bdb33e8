#include "launcher/analytics/report_merge.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace launcher::single_pass {

namespace {

// Adds a part's live to the whole's; its lists of viewers and donors move
// over, their ids made the whole's.
void merge_live(Live& whole, Live& part, const std::vector<std::uint32_t>& viewer_ids) {
  whole.likes.merge(part.likes);
  whole.coins.merge(part.coins);
  whole.gifts.merge(part.gifts);
  whole.comments += part.comments;
  whole.follows += part.follows;
  for (std::uint32_t& viewer : part.viewers) viewer = viewer_ids[viewer];
  for (Donor& donor : part.donors) donor.viewer = viewer_ids[donor.viewer];
  if (whole.viewers.empty()) {
    whole.viewers = std::move(part.viewers);
  } else {
    whole.viewers.insert(whole.viewers.end(), part.viewers.begin(), part.viewers.end());
  }
  if (whole.donors.empty()) {
    whole.donors = std::move(part.donors);
  } else {
    whole.donors.insert(whole.donors.end(), part.donors.begin(), part.donors.end());
  }
  whole.runs += part.runs;
  part = Live{};
}

void keep_biggest(std::vector<BigGift>& biggest) {
  if (biggest.size() <= kBiggestSize) return;
  std::nth_element(biggest.begin(), biggest.begin() + kBiggestSize - 1, biggest.end(),
                   [](const BigGift& a, const BigGift& b) { return bigger(a.coins, b.coins); });
  biggest.resize(kBiggestSize);
}

}  // namespace

void merge(Figures& whole, Figures&& part) {
  whole.events += part.events;
  whole.likes.merge(part.likes);
  whole.coins.merge(part.coins);
  whole.gifts.merge(part.gifts);
  whole.comments += part.comments;
  whole.follows += part.follows;
  whole.shares += part.shares;

  // The part's viewer ids, as ids of the whole. Looked up a batch at a time,
  // as the scan does, so that the slots and viewers of the batch are fetched
  // from memory together.
  const auto& viewers = part.viewers.all();
  std::vector<std::uint32_t> viewer_ids(viewers.size());
  constexpr std::size_t kBatch = 32;
  std::array<ViewerName, kBatch> names;
  for (std::size_t first = 0; first < viewers.size(); first += kBatch) {
    const std::size_t end = std::min(viewers.size(), first + kBatch);
    for (std::size_t id = first; id < end; ++id) {
      part.viewers.name_of(static_cast<std::uint32_t>(id), names[id - first]);
      whole.viewers.prefetch(names[id - first]);
    }
    for (std::size_t id = first; id < end; ++id) whole.viewers.prefetch_viewer(names[id - first]);
    for (std::size_t id = first; id < end; ++id) {
      viewer_ids[id] = whole.viewers.id_of(names[id - first]);
      if (viewers[id].gave) whole.viewers.prefetch_gifts(viewer_ids[id]);
    }
    for (std::size_t id = first; id < end; ++id) {
      const Viewer& from = viewers[id];
      Viewer& to = whole.viewers[viewer_ids[id]];
      to.liked = to.liked || from.liked;
      to.gave = to.gave || from.gave;
      to.comments += from.comments;
      to.likes.merge(from.likes);
      // Only a viewer who gave has coins.
      if (from.gave) {
        whole.viewers.gifts(viewer_ids[id])
            .coins.merge(part.viewers.gifts(static_cast<std::uint32_t>(id)).coins);
      }
    }
  }

  for (const auto& [name, count] : part.gift_counts) {
    auto found = whole.gift_counts.find(name);
    if (found == whole.gift_counts.end()) found = whole.gift_counts.emplace(name, Sum{}).first;
    found->second.merge(count);
  }

  for (std::size_t hour = 0; hour < whole.day_hours.size(); ++hour)
    whole.day_hours[hour] += part.day_hours[hour];
  for (const auto& [hour, count] : part.other_hours) whole.other_hours[hour] += count;
  for (const auto& [day, count] : part.days) whole.days[day] += count;
  whole.null_days += part.null_days;

  whole.biggest.insert(whole.biggest.end(), part.biggest.begin(), part.biggest.end());
  keep_biggest(whole.biggest);

  for (const auto& [live_id, slot] : part.live_slots) {
    const auto [found, added] =
        whole.live_slots.try_emplace(live_id, static_cast<std::uint32_t>(whole.lives.size()));
    if (added) whole.lives.emplace_back();
    merge_live(whole.lives[found->second], part.lives[slot], viewer_ids);
  }
}

void finish(Figures& figures) {
  // Where a live was read in several runs, its viewers and donors are listed
  // once per run: each viewer is kept once, marked with the live (plus one)
  // that last kept it, and its donations are added up where it was kept.
  std::vector<std::uint32_t> viewer_kept_in;
  std::vector<std::uint32_t> donor_kept_in;
  std::vector<std::uint32_t> donor_kept_at;
  for (std::uint32_t number = 0; number < figures.lives.size(); ++number) {
    Live& live = figures.lives[number];
    if (live.runs <= 1) continue;
    if (viewer_kept_in.empty()) {
      viewer_kept_in.resize(figures.viewers.size());
      donor_kept_in.resize(figures.viewers.size());
      donor_kept_at.resize(figures.viewers.size());
    }
    const std::uint32_t mark = number + 1;
    std::size_t kept = 0;
    for (const std::uint32_t viewer : live.viewers) {
      if (viewer_kept_in[viewer] == mark) continue;
      viewer_kept_in[viewer] = mark;
      live.viewers[kept++] = viewer;
    }
    live.viewers.resize(kept);
    kept = 0;
    for (const Donor& donor : live.donors) {
      if (donor_kept_in[donor.viewer] == mark) {
        live.donors[donor_kept_at[donor.viewer]].coins.merge(donor.coins);
        continue;
      }
      donor_kept_in[donor.viewer] = mark;
      donor_kept_at[donor.viewer] = static_cast<std::uint32_t>(kept);
      live.donors[kept++] = donor;
    }
    live.donors.resize(kept);
  }
}

}  // namespace launcher::single_pass
