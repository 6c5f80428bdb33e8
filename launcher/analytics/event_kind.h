// What kind of event a row of `events` is, told once per row for every
// figure that counts by kind.
//
// Plain functions.
#ifndef LAUNCHER_ANALYTICS_EVENT_KIND_H_
#define LAUNCHER_ANALYTICS_EVENT_KIND_H_

#include <sqlite3.h>

#include <cstring>
#include <string_view>

namespace launcher::single_pass {

enum class EventKind { other, like, gift, comment, follow, share };

// `kind = 'like'` and the like for a column without collation: equal only to
// TEXT of the same bytes (no other storage class equals a text literal that
// holds no number). Compared by length first, then in pieces of fixed size.
// Inlined: once per row, in the pass's loop.
template <typename Row>
[[gnu::always_inline]] inline EventKind kind_of(const Row& row, int column) {
  if (row.type(column) != SQLITE_TEXT) return EventKind::other;
  const std::string_view kind = row.text(column);
  switch (kind.size()) {
    case 4:
      if (std::memcmp(kind.data(), "like", 4) == 0) return EventKind::like;
      if (std::memcmp(kind.data(), "gift", 4) == 0) return EventKind::gift;
      return EventKind::other;
    case 5:
      return std::memcmp(kind.data(), "share", 5) == 0 ? EventKind::share : EventKind::other;
    case 6:
      return std::memcmp(kind.data(), "follow", 6) == 0 ? EventKind::follow : EventKind::other;
    case 7:
      return std::memcmp(kind.data(), "comment", 7) == 0 ? EventKind::comment : EventKind::other;
    default:
      return EventKind::other;
  }
}

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_EVENT_KIND_H_
