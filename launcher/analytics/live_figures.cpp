/*
 * Gathers counts, viewers and donors per followed live and turns them into report elements. An id
 * maps through slots_ to an index in lives_, and follow() and merge() grow both together. merge()
 * joins the lists of several parts under the whole's viewer numbers, and finish() then drops the
 * repeats. element() takes the viewer count from the list length, so it has to come after
 * finish().
 */
#include "launcher/analytics/live_figures.h"

#include <utility>

#include "launcher/analytics/report_statements.h"

namespace launcher::single_pass {

void LiveFigures::follow(const std::vector<std::int64_t>& ids) {
  for (const std::int64_t id : ids) {
    const auto slot = static_cast<std::uint32_t>(lives_.size());
    // An id given twice adds no second Live: ids 7, 7, 9 give slots 0 and 1.
    if (slots_.try_emplace(id, slot).second) lives_.emplace_back();
  }
}

void LiveFigures::merge(LiveFigures&& part, const std::vector<std::uint32_t>& viewer_ids) {
  for (const auto& [id, part_slot] : part.slots_) {
    const auto [found, added] = slots_.try_emplace(id, static_cast<std::uint32_t>(lives_.size()));
    if (added) lives_.emplace_back();
    // Taken after emplace_back(), which may move the elements of lives_ and leave an earlier
    // reference dangling.
    Live& whole = lives_[found->second];
    Live& from = part.lives_[part_slot];
    whole.counts.merge(from.counts);
    // Renumbered before the lists are joined, since afterwards the two numberings could not be
    // told apart.
    for (std::uint32_t& viewer : from.viewers) viewer = viewer_ids[viewer];
    for (Donor& donor : from.donors) donor.viewer = viewer_ids[donor.viewer];
    if (whole.viewers.empty()) {
      whole.viewers = std::move(from.viewers);
    } else {
      whole.viewers.insert(whole.viewers.end(), from.viewers.begin(), from.viewers.end());
    }
    if (whole.donors.empty()) {
      whole.donors = std::move(from.donors);
    } else {
      whole.donors.insert(whole.donors.end(), from.donors.begin(), from.donors.end());
    }
    // One run here and one in the part make 2, which tells finish() that the lists may repeat a
    // viewer.
    whole.runs += from.runs;
    from = Live{};
  }
}

void LiveFigures::finish(std::size_t viewers) {
  // Where a live was read in several runs, its viewers and donors are listed
  // once per run: each viewer is kept once, marked with the live (plus one)
  // that last kept it, and its donations are added up where it was kept.
  std::vector<std::uint32_t> viewer_kept_in;
  std::vector<std::uint32_t> donor_kept_in;
  std::vector<std::uint32_t> donor_kept_at;
  for (std::uint32_t number = 0; number < lives_.size(); ++number) {
    Live& live = lives_[number];
    if (live.runs <= 1) continue;
    // Sized once, for the first live that needs it. The zeros match no mark, as marks start at 1,
    // so nothing is cleared between lives.
    if (viewer_kept_in.empty()) {
      viewer_kept_in.resize(viewers);
      donor_kept_in.resize(viewers);
      donor_kept_at.resize(viewers);
    }
    const std::uint32_t mark = number + 1;
    std::size_t kept = 0;
    for (const std::uint32_t viewer : live.viewers) {
      if (viewer_kept_in[viewer] == mark) continue;
      viewer_kept_in[viewer] = mark;
      // Compacts in place: kept is at most the position being read, so no unread entry is
      // overwritten. Viewers 4, 7, 4 become 4, 7.
      live.viewers[kept++] = viewer;
    }
    live.viewers.resize(kept);
    kept = 0;
    for (const Donor& donor : live.donors) {
      if (donor_kept_in[donor.viewer] == mark) {
        // Donors 4 (10 coins), 7 (5), 4 (3) become 4 (13), 7 (5).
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

Json LiveFigures::element(const Row& row, const ViewerIndex& viewers) const {
  // A live whose id no row of `events` carries has no figures yet.
  static const Live kNoEvents;
  const auto slot = slots_.find(row[0].get<std::int64_t>());
  const Live& live = slot == slots_.end() ? kNoEvents : lives_[slot->second];
  Json top_donor = nullptr;
  Json top_coins = 0;
  const Donor* best = nullptr;
  for (const Donor& donor : live.donors) {
    if (best == nullptr || donor.coins.before(best->coins)) best = &donor;
  }
  // Without donors the name stays null and the coins 0.
  if (best != nullptr) {
    top_donor = text_value(viewers.name(best->viewer), "viewer");
    top_coins = best->coins.value();
  }
  const KindCounts& counts = live.counts;
  return live_element(row, counts.likes.or_zero(), counts.coins.or_zero(), counts.gifts.or_zero(),
                      counts.comments, counts.follows,
                      static_cast<std::int64_t>(live.viewers.size()), top_donor, top_coins);
}

}  // namespace launcher::single_pass
