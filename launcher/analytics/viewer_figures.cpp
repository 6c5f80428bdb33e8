#include "launcher/analytics/viewer_figures.h"

#include <algorithm>
#include <utility>

namespace launcher::single_pass {

namespace {

constexpr std::size_t kRankingSize = 15;

// The kRankingSize viewers first by a figure, offered one viewer at a time:
// one below the last kept is passed over after a single comparison.
class ViewerRanking {
 public:
  void offer(const Sum& figure, std::uint32_t id) {
    if (kept_.size() == kRankingSize && !figure.before(kept_.back().first)) return;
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

inline void ViewerFigures::apply(const Update& update, std::uint32_t id, LiveFigures& lives) {
  Viewer& viewer = index_[id];
  if (update.live != kNoLive && viewer.live != update.live) {
    // The viewer's first row in this run of the live's rows.
    if (viewer.gave_in_live) {
      ViewerGifts& gifts = index_.gifts(id);
      lives[viewer.live].donors.push_back(Donor{id, gifts.live_coins});
      viewer.gave_in_live = false;
      gifts.live_coins = Sum{};
    }
    viewer.live = update.live;
    lives[update.live].viewers.push_back(id);
  }
  if (update.kind == EventKind::gift) {
    viewer.gave = true;
    ViewerGifts& gifts = index_.gifts(id);
    if (update.has_amount) gifts.coins.add(update.amount);
    if (update.live != kNoLive) {
      viewer.gave_in_live = true;
      if (update.has_amount) gifts.live_coins.add(update.amount);
    }
    return;
  }
  // A like, a comment or another kind, without a branch on which: the rows
  // of each come mixed, and a branch on them is mispredicted often.
  const bool like = update.kind == EventKind::like;
  viewer.liked |= like;
  viewer.comments += update.kind == EventKind::comment;
  viewer.likes.add_if(like && update.has_amount, update.amount);
}

void ViewerFigures::end_batch(LiveFigures& lives) {
  Batch& filling = batches_[filling_];
  for (std::size_t i = 0; i < filling.size; ++i) index_.prefetch_viewer(filling.updates[i].name);
  filling_ = 1 - filling_;
  apply_batch(batches_[filling_], lives);
}

void ViewerFigures::apply_batch(Batch& batch, LiveFigures& lives) {
  for (std::size_t i = 0; i < batch.size; ++i) {
    const Update& update = batch.updates[i];
    const std::uint32_t id = index_.id_of(update.name);
    batch.ids[i] = id;
    // A gift, or a move to another live after a gift (the donor of the
    // last one is noted): such rows reach the gifts, off the viewer's line.
    const Viewer& viewer = index_[id];
    if (update.kind == EventKind::gift || (viewer.gave_in_live && update.live != viewer.live)) {
      index_.prefetch_gifts(id);
    }
  }
  for (std::size_t i = 0; i < batch.size; ++i) apply(batch.updates[i], batch.ids[i], lives);
  batch.size = 0;
}

void ViewerFigures::end_part(LiveFigures& lives) {
  end_batch(lives);
  apply_batch(batches_[1 - filling_], lives);
  const auto& viewers = index_.all();
  for (std::uint32_t id = 0; id < viewers.size(); ++id) {
    if (viewers[id].gave_in_live) {
      lives[viewers[id].live].donors.push_back(Donor{id, index_.gifts(id).live_coins});
    }
  }
}

std::vector<std::uint32_t> ViewerFigures::merge(const ViewerFigures& part) {
  // Looked up a batch at a time, as the rows are, so that the slots and
  // viewers of the batch are fetched from memory together.
  const auto& viewers = part.index_.all();
  std::vector<std::uint32_t> ids(viewers.size());
  std::array<ViewerName, kBatch> names;
  for (std::size_t first = 0; first < viewers.size(); first += kBatch) {
    const std::size_t end = std::min(viewers.size(), first + kBatch);
    for (std::size_t id = first; id < end; ++id) {
      part.index_.name_of(static_cast<std::uint32_t>(id), names[id - first]);
      index_.prefetch(names[id - first]);
    }
    for (std::size_t id = first; id < end; ++id) index_.prefetch_viewer(names[id - first]);
    for (std::size_t id = first; id < end; ++id) {
      ids[id] = index_.id_of(names[id - first]);
      if (viewers[id].gave) index_.prefetch_gifts(ids[id]);
    }
    for (std::size_t id = first; id < end; ++id) {
      const Viewer& from = viewers[id];
      Viewer& to = index_[ids[id]];
      to.liked = to.liked || from.liked;
      to.gave = to.gave || from.gave;
      to.comments += from.comments;
      to.likes.merge(from.likes);
      // Only a viewer who gave has coins.
      if (from.gave) {
        index_.gifts(ids[id]).coins.merge(part.index_.gifts(static_cast<std::uint32_t>(id)).coins);
      }
    }
  }
  return ids;
}

void ViewerFigures::fill_rankings(Json& report) const {
  // The three rankings in one walk over the viewers.
  ViewerRanking likers, commenters, gifters;
  for (std::uint32_t id = 0; id < index_.size(); ++id) {
    const Viewer& viewer = index_[id];
    if (viewer.liked) likers.offer(viewer.likes, id);
    if (viewer.comments > 0) commenters.offer(Sum::of(viewer.comments), id);
    if (viewer.gave) gifters.offer(index_.gifts(id).coins, id);
  }
  report["top_likers"] = likers.list(index_);
  report["top_commenters"] = commenters.list(index_);
  report["top_gifters"] = gifters.list(index_);
}

}  // namespace launcher::single_pass
