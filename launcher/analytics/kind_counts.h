// The counts of `events` by kind of event: how many rows, likes, coins,
// gifts, comments, follows and shares. The report counts them over the whole
// table and for each live, the profile over a viewer's rows.
//
// Plain values: each belongs to the pass that holds it, on one thread.
#ifndef LAUNCHER_ANALYTICS_KIND_COUNTS_H_
#define LAUNCHER_ANALYTICS_KIND_COUNTS_H_

#include <cstdint>
#include <optional>

#include "launcher/analytics/event_kind.h"
#include "launcher/analytics/pass_values.h"

namespace launcher::single_pass {

// A row's kind and the numbers that count with it, read once per row.
struct Event {
  EventKind kind = EventKind::other;
  // A like's count or a gift's coins, null as stored.
  std::optional<std::int64_t> amount;
  // A gift's count, 1 where it is null.
  std::int64_t gift_count = 0;

  // Throws CannotVouch where a number that counts is neither whole nor null.
  template <typename Row>
  [[gnu::always_inline]] static Event of(const Row& row, int kind, int count, int coins) {
    Event event;
    event.kind = kind_of(row, kind);
    if (event.kind == EventKind::like) {
      event.amount = whole_or_null(row, count);
    } else if (event.kind == EventKind::gift) {
      event.amount = whole_or_null(row, coins);
      event.gift_count = whole_or_null(row, count).value_or(1);
    }
    return event;
  }
};

// COUNT(*), SUM(count) of the likes, SUM(coins) and SUM(COALESCE(count, 1))
// of the gifts, and COUNT(*) of the comments, follows and shares.
struct KindCounts {
  std::int64_t events = 0;
  Sum likes;
  Sum coins;
  Sum gifts;
  std::int64_t comments = 0;
  std::int64_t follows = 0;
  std::int64_t shares = 0;

  void add(const Event& event) {
    ++events;
    if (event.kind == EventKind::like) {
      if (event.amount) likes.add(*event.amount);
    } else if (event.kind == EventKind::gift) {
      if (event.amount) coins.add(*event.amount);
      gifts.add(event.gift_count);
    } else {
      // The other kinds without a branch on which: the rows of each come
      // mixed, and such a branch is mispredicted often.
      comments += event.kind == EventKind::comment;
      follows += event.kind == EventKind::follow;
      shares += event.kind == EventKind::share;
    }
  }

  void merge(const KindCounts& part) {
    events += part.events;
    likes.merge(part.likes);
    coins.merge(part.coins);
    gifts.merge(part.gifts);
    comments += part.comments;
    follows += part.follows;
    shares += part.shares;
  }
};

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_KIND_COUNTS_H_
