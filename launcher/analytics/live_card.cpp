#include "launcher/analytics/live_card.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "launcher/analytics/event_kind.h"
#include "launcher/analytics/gift_figures.h"
#include "launcher/analytics/kind_counts.h"
#include "launcher/analytics/local_time.h"
#include "launcher/analytics/name_ids.h"
#include "launcher/analytics/pass_values.h"
#include "launcher/sqlite_reading/file_identity.h"
#include "launcher/sqlite_reading/large_page_allocator.h"
#include "launcher/sqlite_reading/row_function.h"
#include "launcher/sqlite_reading/rowid_ranges.h"
#include "launcher/sqlite_reading/table_records.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

using single_pass::CannotVouch;
using single_pass::Event;
using single_pass::EventKind;
using single_pass::KindCounts;
using single_pass::Sum;

// The columns a row is read with, in this order.
enum Column { kTs, kKind, kViewer, kCoins, kCount, kLiveId };
constexpr const char* kRowFunction = "live_card_row";
constexpr const char* kRowsBySql =
    "SELECT live_card_row(ts, kind, viewer, coins, count, live_id) FROM events "
    "WHERE rowid BETWEEN ? AND ?";
// What tells a row apart when the stretch read is checked.
constexpr const char* kRowAt =
    "SELECT ts, kind, viewer, gift, coins, count, live_id, account FROM events WHERE rowid = ?";
constexpr const char* kFirstRowFrom =
    "SELECT rowid, ts, kind, viewer, gift, coins, count, live_id, account FROM events "
    "WHERE rowid >= ? ORDER BY rowid LIMIT 1";
// What tells whether a row ends the walk back, from a rowid on.
constexpr const char* kProbeFrom =
    "SELECT rowid, ts, live_id FROM events WHERE rowid >= ? ORDER BY rowid LIMIT 1";
constexpr const char* kNewestLive =
    "SELECT id, account, start_ts, end_ts FROM lives ORDER BY id DESC LIMIT 1";
// The previous live of the same account, among the few before: a live of
// that account years ago would take reading the years between.
constexpr const char* kPreviousLive =
    "SELECT id, account, start_ts, end_ts FROM "
    "(SELECT id, account, start_ts, end_ts FROM lives WHERE id < ? ORDER BY id DESC LIMIT 20) "
    "WHERE account IS ? ORDER BY id DESC LIMIT 1";

// Below where the seek found the lives' rows begin, the walk back reads
// ranges of rowids this long, twice as long each time after one without a
// row that ends it, up to the longest.
constexpr std::int64_t kFirstRange = 4096;
constexpr std::int64_t kLongestRange = std::int64_t{1} << 20;
constexpr std::size_t kTopGifters = 3;
// A fresh read's cut between its two parts lies within this share of its
// rows from where the current live's rows begin.
constexpr std::uint64_t kSplitShare = 32;
// The most rows and names a fresh read makes room for ahead.
constexpr std::uint64_t kMostRoom = std::uint64_t{1} << 20;
constexpr std::uint32_t kNoViewer = std::numeric_limits<std::uint32_t>::max();

using single_pass::ViewerName;

// A row of the previous live with a time, kept to count it by its time
// into the live: what it adds (a null amount adds nothing).
struct PreviousRow {
  std::int64_t time = 0;
  std::int64_t amount = 0;
  std::int64_t gift_count = 0;
  std::uint32_t viewer = kNoViewer;
  EventKind kind = EventKind::other;
};

// The previous live's figures over its rows up to a time into it.
struct PreviousFigures {
  std::int64_t time = 0;
  std::int64_t coins = 0;
  std::int64_t gifts = 0;
  std::int64_t likes = 0;
  std::int64_t comments = 0;
  std::int64_t viewers = 0;
};

void add_exactly(std::int64_t& total, std::int64_t value) {
  if (__builtin_add_overflow(total, value, &total)) throw CannotVouch{};
}

// The figures of both lives, added to row by row.
struct CardFigures {
  KindCounts counts;
  std::vector<bool> seen;
  std::int64_t viewers = 0;
  std::unordered_map<std::uint32_t, Sum> donors;

  std::vector<PreviousRow, LargePageAllocator<PreviousRow>> previous_rows;
  // The previous live's figures over previous_rows[0, previous_next), the
  // rows in order of time up to the time last asked for: the next refresh,
  // later into the live, goes on from there. Rows that came, or an earlier
  // time, start again from the first row.
  bool previous_sorted = false;
  std::size_t previous_next = 0;
  std::int64_t previous_asked = 0;
  PreviousFigures previous;
  std::vector<bool> previous_seen;

  void see(std::uint32_t viewer) {
    if (seen.size() <= viewer) seen.resize(std::max<std::size_t>(viewer + 1, seen.size() * 2));
    if (!seen[viewer]) {
      seen[viewer] = true;
      ++viewers;
    }
  }

  void add_current(const Event& event, std::uint32_t viewer) {
    counts.add(event);
    if (viewer == kNoViewer) return;
    see(viewer);
    if (event.kind == EventKind::gift) {
      Sum& given = donors[viewer];
      if (event.amount) given.add(*event.amount);
    }
  }

  void add_previous(const PreviousRow& row) {
    previous_rows.push_back(row);
    previous_sorted = false;
  }

  PreviousFigures previous_up_to(std::int64_t time, std::size_t viewer_count) {
    if (!previous_sorted || time < previous_asked) {
      if (!previous_sorted) {
        // Read in rowid order, the rows mostly come in order of time. Rows
        // of one time add up the same in any order.
        const auto by_time = [](const PreviousRow& a, const PreviousRow& b) {
          return a.time < b.time;
        };
        if (!std::is_sorted(previous_rows.begin(), previous_rows.end(), by_time)) {
          std::sort(previous_rows.begin(), previous_rows.end(), by_time);
        }
        previous_sorted = true;
      }
      previous_next = 0;
      previous = {};
      previous_seen.assign(viewer_count, false);
    }
    previous_asked = time;
    if (previous_seen.size() < viewer_count) previous_seen.resize(viewer_count);
    for (; previous_next < previous_rows.size() && previous_rows[previous_next].time <= time;
         ++previous_next) {
      const PreviousRow& row = previous_rows[previous_next];
      previous.time = row.time;
      if (row.kind == EventKind::like) {
        add_exactly(previous.likes, row.amount);
      } else if (row.kind == EventKind::gift) {
        add_exactly(previous.coins, row.amount);
        add_exactly(previous.gifts, row.gift_count);
      } else if (row.kind == EventKind::comment) {
        ++previous.comments;
      }
      if (row.viewer != kNoViewer && !previous_seen[row.viewer]) {
        previous_seen[row.viewer] = true;
        ++previous.viewers;
      }
    }
    return previous;
  }
};

// Rows of either live, kept to be added once the read is known whole.
struct PendingRows {
  struct Current {
    Event event;
    std::uint32_t viewer;
  };
  std::vector<Current> current;
  std::vector<PreviousRow> previous;

  void add_current(const Event& event, std::uint32_t viewer) { current.push_back({event, viewer}); }
  void add_previous(const PreviousRow& row) { previous.push_back(row); }
  void clear() {
    current.clear();
    previous.clear();
  }
};

// Which rows are kept, and which end the walk back.
struct Lives {
  std::int64_t current = 0;
  std::optional<std::int64_t> previous;
  // The earlier live's start: a row of neither live older than it ends the
  // walk. Without a start of the layout, the first row of neither live does.
  std::optional<std::string> earliest_start;
  // The current live's start, where a fresh read splits in two.
  std::optional<std::string> current_start;
};

// What a range of rowids held for the card.
struct RangeRows {
  std::size_t read = 0;
  std::size_t kept = 0;
  // Whether a row of the range ends the walk back.
  bool stop = false;
};

// The pages turned out unreadable partway: the read starts again through
// SQLite.
struct ReadAgain {};

// The viewers of each live, by id: a live's figures count its own.
struct CardViewers {
  NameIds current;
  NameIds previous;
};

// The lives' rows of a range on their way to `Sink` (CardFigures,
// PendingRows), in order, a batch at a time: the viewers of a batch are
// looked up together, each slot and key asked for ahead, so that the misses
// overlap rather than follow each other.
template <typename Sink>
class ViewerBatch {
 public:
  ViewerBatch(CardViewers& viewers, Sink& sink) : viewers_(viewers), sink_(sink) {}
  ViewerBatch(const ViewerBatch&) = delete;
  ViewerBatch& operator=(const ViewerBatch&) = delete;

  // `time` is the row's time into the previous live; none for the current.
  void add(const Event& event, std::optional<std::string_view> name,
           std::optional<std::int64_t> time) {
    Pending& pending = pending_[size_++];
    pending.event = event;
    pending.named = name.has_value();
    if (name) pending.name.assign(*name);
    pending.time = time;
    if (size_ == kBatch) flush();
  }

  void flush() {
    for (std::size_t i = 0; i < size_; ++i) {
      if (pending_[i].named) index(pending_[i]).prefetch(pending_[i].name);
    }
    for (std::size_t i = 0; i < size_; ++i) {
      if (pending_[i].named) index(pending_[i]).prefetch_key(pending_[i].name);
    }
    for (std::size_t i = 0; i < size_; ++i) {
      const Pending& pending = pending_[i];
      const std::uint32_t viewer = pending.named ? index(pending).id_of(pending.name) : kNoViewer;
      if (!pending.time) {
        sink_.add_current(pending.event, viewer);
      } else {
        const Event& event = pending.event;
        sink_.add_previous(PreviousRow{*pending.time, event.amount.value_or(0), event.gift_count,
                                       viewer, event.kind});
      }
    }
    size_ = 0;
  }

  // Rows of a read given up.
  void drop() { size_ = 0; }

 private:
  static constexpr std::size_t kBatch = 32;
  struct Pending {
    Event event;
    bool named = false;
    ViewerName name;
    std::optional<std::int64_t> time;
  };

  NameIds& index(const Pending& pending) {
    return pending.time ? viewers_.previous : viewers_.current;
  }

  CardViewers& viewers_;
  Sink& sink_;
  std::array<Pending, kBatch> pending_;
  std::size_t size_ = 0;
};

// Notes one row: `Row` gives type(), integer() and text() of the columns in
// Column's order (Record, RowValues).
template <typename Row, typename Batch>
void note(const Row& row, const Lives& lives, Batch& batch, RangeRows& out) {
  ++out.read;
  int owner = 0;  // 1: the current live, 2: the previous one
  const int live_type = row.type(kLiveId);
  if (live_type == SQLITE_INTEGER) {
    const std::int64_t id = row.integer(kLiveId);
    if (id == lives.current) {
      owner = 1;
    } else if (lives.previous && id == *lives.previous) {
      owner = 2;
    }
  } else if (live_type != SQLITE_NULL) {
    throw CannotVouch{};
  }
  if (owner == 0) {
    // A row without a time tells nothing of where the lives begin.
    if (!lives.earliest_start ||
        (row.type(kTs) == SQLITE_TEXT && row.text(kTs) < *lives.earliest_start)) {
      out.stop = true;
    }
    return;
  }
  ++out.kept;
  const Event event = Event::of(row, kKind, kCount, kCoins);
  const std::optional<std::string_view> name = single_pass::text_or_null(row, kViewer);
  if (owner == 1) {
    batch.add(event, name, std::nullopt);
    return;
  }
  // Only the previous live's rows are counted by their time into it; one
  // without a time never is.
  if (row.type(kTs) != SQLITE_TEXT) return;
  const std::optional<std::int64_t> time = local_seconds(row.text(kTs));
  if (!time) return;
  batch.add(event, name, time);
}

template <typename Sink>
class KeepingVisitor final : public CellVisitor {
 public:
  KeepingVisitor(const RecordLayout& layout, const Lives& lives, ViewerBatch<Sink>& batch,
                 RangeRows& out)
      : layout_(layout), lives_(lives), batch_(batch), out_(out) {}

  void visit(const Cell& cell) override {
    cell.read(record_, layout_);
    note(record_, lives_, batch_, out_);
  }

 private:
  const RecordLayout& layout_;
  const Lives& lives_;
  ViewerBatch<Sink>& batch_;
  RangeRows& out_;
  Record record_;
};

// Reads rows of `events` straight from its pages where they are what a
// table's b-tree must be, else through SQLite.
class EventRows {
 public:
  explicit EventRows(EventDatabase& db) : db_(db) {}

  // Hands the lives' rows of [first, last] to `sink`. Throws ReadAgain when
  // the pages turn out unreadable after some rows went to `sink`: the
  // caller starts again, and the rows are then read through SQLite.
  template <typename Sink>
  RangeRows read(std::int64_t first, std::int64_t last, const Lives& lives, CardViewers& viewers,
                 Sink& sink) {
    if (!opened_) {
      opened_ = true;
      records_ = TableRecords::open(db_, "events");
      if (records_) {
        layout_ = records_->layout({"ts", "kind", "viewer", "coins", "count", "live_id"});
      }
    }
    RangeRows rows;
    ViewerBatch<Sink> batch(viewers, sink);
    if (records_ && layout_) {
      try {
        KeepingVisitor<Sink> visitor(*layout_, lives, batch, rows);
        records_->read(first, last, visitor);
        batch.flush();
        return rows;
      } catch (const UnreadablePages&) {
        records_.reset();
        batch.drop();
        if (rows.kept > 0) throw ReadAgain{};
        rows = {};
      }
    }
    auto add = [&](sqlite3_value** values) {
      const RowValues row(values);
      note(row, lives, batch, rows);
    };
    for_each_row(db_, kRowFunction, 6, kRowsBySql, {first, last}, add);
    batch.flush();
    return rows;
  }

 private:
  EventDatabase& db_;
  bool opened_ = false;
  std::optional<TableRecords> records_;
  std::optional<RecordLayout> layout_;
};

std::optional<Row> row_at(EventDatabase& db, std::int64_t rowid) {
  std::vector<Row> rows = db.rows(kRowAt, {rowid});
  if (rows.empty()) return std::nullopt;
  return std::move(rows[0]);
}

std::optional<Row> first_row(EventDatabase& db, const char* sql,
                             const std::vector<Json>& params = {}) {
  std::vector<Row> rows = db.rows(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows[0]);
}

// The same live, its end aside (it comes when the live ends).
bool same_live(const std::optional<Row>& a, const std::optional<Row>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || ((*a)[0] == (*b)[0] && (*a)[1] == (*b)[1] && (*a)[2] == (*b)[2]);
}

std::optional<std::int64_t> seconds_of(const Json& text) {
  if (!text.is_string()) return std::nullopt;
  return local_seconds(text.get_ref<const std::string&>());
}

}  // namespace

struct LiveCard::Held {
  // What tells the file's state apart.
  FileIdentity identity;
  Json schema_version;
  std::optional<Row> current_live;
  std::optional<Row> previous_live;
  std::int64_t last_rowid = 0;
  std::optional<Row> last_row;
  // Where the stretch read begins, and its first row (with its rowid).
  std::int64_t low = 0;
  std::optional<Row> low_row;

  // Refreshes that read the file while it holds these may add names to
  // them: a read given up leaves names no row counts.
  CardViewers viewers;
  CardFigures figures;
};

namespace {

// One committed state's part of a refresh: the lives, the newest row, and
// the rows to add to the held figures.
struct Snapshot {
  std::optional<Row> current_live;
  std::optional<Row> previous_live;
  Json schema_version;
  std::int64_t first_rowid = 0;
  std::int64_t last_rowid = 0;
  std::optional<Row> last_row;
  std::int64_t low = 0;
  std::optional<Row> low_row;
  LiveCardRead::Way way = LiveCardRead::Way::kNothing;
  // Read afresh: the new figures. Else the rows added since.
  std::unique_ptr<LiveCard::Held> fresh;
  PendingRows added;
  std::size_t rows_read = 0;
};

// Whether `held` still describes the rows it was read from, in this state.
bool still_holds(EventDatabase& db, const LiveCard::Held& held, const Snapshot& now) {
  return held.schema_version == now.schema_version &&
         same_live(held.current_live, now.current_live) &&
         same_live(held.previous_live, now.previous_live) && held.last_rowid <= now.last_rowid &&
         row_at(db, held.last_rowid) == held.last_row &&
         first_row(db, kFirstRowFrom, {held.low}) == held.low_row;
}

// How many rowids lie after `low` up to `high` (high >= low), without
// overflow.
std::uint64_t span(std::int64_t low, std::int64_t high) {
  return static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
}

// Whether a row (rowid, ts, live_id) ends the walk back: one of neither
// live, older than the earlier live's start (see note()).
bool ends_walk(const Row& row, const Lives& lives) {
  const Json& live = row[2];
  if (live.is_number_integer()) {
    const std::int64_t id = live.get<std::int64_t>();
    if (id == lives.current || (lives.previous && id == *lives.previous)) return false;
  } else if (!live.is_null()) {
    return false;  // the read itself tells
  }
  if (!lives.earliest_start) return true;
  return row[1].is_string() && row[1].get_ref<const std::string&>() < *lives.earliest_start;
}

// Whether a row (rowid, ts, live_id) comes before the current live: of
// another live, and older than its start.
bool before_current(const Row& row, const Lives& lives) {
  if (row[2].is_number_integer() && row[2].get<std::int64_t>() == lives.current) return false;
  return lives.current_start && row[1].is_string() &&
         row[1].get_ref<const std::string&>() < *lives.current_start;
}

// The first rowid of [first, last] from which on `before` holds for no row,
// found by halving on single rows: a few dozen lookups. The bot appends
// rows as they come, so such a rowid exists; where the rows are out of
// order (written late, a clock set back), the rowid found is one where
// `before` changes, and the caller reads on from there as it would from
// any range. With `within`, the halving stops once fewer rowids than that
// are left between the bounds, and the lower one is given.
template <typename Before>
std::int64_t seek(EventDatabase& db, std::int64_t first, std::int64_t last, Before before,
                  std::uint64_t within = 1) {
  // Counted unsigned: rowids at both ends of the 64-bit range lie further
  // apart than a signed difference holds.
  while (first < last && span(first, last) >= within) {
    const auto middle = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) +
                                                  span(first, last) / 2);
    const std::vector<Row> next = db.rows(kProbeFrom, {middle});
    if (!next.empty() && before(next[0])) {
      first = middle + 1;
    } else {
      last = middle;
    }
  }
  return first;
}

// Adds to one side the rows of the lives read on the other: per live, the
// side with fewer names looks them up in the index of the side with more,
// which the result keeps.
void merge_parts(CardViewers& viewers, CardFigures& figures, CardViewers& other_viewers,
                 CardFigures& other) {
  if (other_viewers.current.size() > viewers.current.size()) {
    std::swap(viewers.current, other_viewers.current);
    std::swap(figures.counts, other.counts);
    std::swap(figures.seen, other.seen);
    std::swap(figures.viewers, other.viewers);
    std::swap(figures.donors, other.donors);
  }
  figures.counts.merge(other.counts);
  std::vector<std::uint32_t> ids(other_viewers.current.size());
  for (std::uint32_t id = 0; id < ids.size(); ++id) {
    ids[id] = viewers.current.id_of(other_viewers.current.name(id));
    if (id < other.seen.size() && other.seen[id]) figures.see(ids[id]);
  }
  for (const auto& [id, coins] : other.donors) figures.donors[ids[id]].merge(coins);

  if (other_viewers.previous.size() > viewers.previous.size()) {
    std::swap(viewers.previous, other_viewers.previous);
    std::swap(figures.previous_rows, other.previous_rows);
  }
  ids.assign(other_viewers.previous.size(), 0);
  for (std::uint32_t id = 0; id < ids.size(); ++id) {
    ids[id] = viewers.previous.id_of(other_viewers.previous.name(id));
  }
  for (PreviousRow row : other.previous_rows) {
    if (row.viewer != kNoViewer) row.viewer = ids[row.viewer];
    figures.add_previous(row);
  }
}

// Room in `viewers` and `figures` for the rows of [low, high]: for the
// current live's names, and for the previous live's names and rows when
// `previous` (the rows of the other live come now and then, and grow the
// room). Address space only until written, where growing by doubling would
// write each row and name again in fresh memory.
void make_room(CardViewers& viewers, CardFigures& figures, std::int64_t low, std::int64_t high,
               bool previous) {
  const auto rows = static_cast<std::size_t>(std::min<std::uint64_t>(span(low, high) + 1, kMostRoom));
  if (!previous) {
    viewers.current.reserve(rows);
    return;
  }
  viewers.previous.reserve(rows);
  figures.previous_rows.reserve(rows);
}

// The rows of [low, high] into `fresh`: the current live's part and the
// part below it on two threads (each reads one live, mostly), then added
// together; in one when the current live's start cannot be told or the
// parts cannot read the same state.
RangeRows read_first_range(EventDatabase& db, EventRows& rows, const Lives& lives, std::int64_t low,
                           std::int64_t high, LiveCard::Held& fresh, bool in_parallel) {
  // Where the cut lies only shares the work out: the parts are added
  // together whatever each holds, so a few lookups place it roughly (each
  // lookup near the end of the file reads ahead there).
  const std::int64_t split =
      in_parallel && lives.current_start
          ? seek(
                db, low, high, [&](const Row& row) { return before_current(row, lives); },
                span(low, high) / kSplitShare + 1)
          : low;
  make_room(fresh.viewers, fresh.figures, std::max(split, low), high, false);
  if (split <= low) {
    if (lives.previous) make_room(fresh.viewers, fresh.figures, low, high, true);
    return rows.read(low, high, lives, fresh.viewers, fresh.figures);
  }
  CardViewers lower_viewers;
  CardFigures lower;
  make_room(lower_viewers, lower, low, split - 1, true);
  RangeRows parts[2];
  read_in_parallel(db, 2, [&](EventDatabase& connection, std::size_t part) {
    if (part == 0) {
      parts[0] = rows.read(split, high, lives, fresh.viewers, fresh.figures);
    } else {
      EventRows own(connection);
      parts[1] = own.read(low, split - 1, lives, lower_viewers, lower);
    }
  });
  merge_parts(fresh.viewers, fresh.figures, lower_viewers, lower);
  return RangeRows{parts[0].read + parts[1].read, parts[0].kept + parts[1].kept,
                   parts[0].stop || parts[1].stop};
}

// Reads back from the newest row into snapshot.fresh: from seek() up
// at once, then below it in ranges, short ones while a row ends the walk,
// twice as long each time otherwise. A short range with no row of the lives
// below a row that ends the walk ends it: rows of the lives there (written
// late, or with a clock set back) go on with it.
void walk_back(EventDatabase& db, EventRows& rows, const Lives& lives, Snapshot& snapshot,
               bool in_parallel) {
  LiveCard::Held& fresh = *snapshot.fresh;
  const std::int64_t first = snapshot.first_rowid;
  std::int64_t high = snapshot.last_rowid;
  std::int64_t low = seek(db, first, high, [&](const Row& row) { return ends_walk(row, lives); });
  std::int64_t length = kFirstRange;
  bool ending = false;
  for (bool seeked = true;; seeked = false) {
    const RangeRows range = seeked
                                ? read_first_range(db, rows, lives, low, high, fresh, in_parallel)
                                : rows.read(low, high, lives, fresh.viewers, fresh.figures);
    snapshot.rows_read += range.read;
    snapshot.low = low;
    if (low == first || (ending && range.kept == 0)) break;
    // Below the seek's start lies a row that ends the walk.
    ending = range.stop || (seeked && low > first);
    high = low - 1;
    length = ending ? kFirstRange : std::min(length * 2, kLongestRange);
    const bool reaches_first = span(first, high) < static_cast<std::uint64_t>(length);
    low = reaches_first ? first : high - length + 1;
  }
}

Snapshot take_snapshot(EventDatabase& db, LiveCard::Held* held) {
  Snapshot snapshot;
  snapshot.current_live = first_row(db, kNewestLive);
  if (snapshot.current_live && (*snapshot.current_live)[0].is_number_integer()) {
    const Row& current = *snapshot.current_live;
    snapshot.previous_live = first_row(db, kPreviousLive, {current[0], current[1]});
  }
  const Json last = db.one("SELECT max(rowid) FROM events");
  if (last.is_null()) return snapshot;
  snapshot.last_rowid = last.get<std::int64_t>();
  snapshot.last_row = row_at(db, snapshot.last_rowid);
  if (!snapshot.current_live) return snapshot;
  if (!(*snapshot.current_live)[0].is_number_integer()) {
    throw DatabaseError("lives holds an id that is no whole number");
  }
  snapshot.first_rowid = db.one("SELECT min(rowid) FROM events").get<std::int64_t>();
  snapshot.schema_version = db.one("PRAGMA schema_version");

  Lives lives;
  lives.current = (*snapshot.current_live)[0].get<std::int64_t>();
  const Row* earliest = &*snapshot.current_live;
  if (snapshot.previous_live && (*snapshot.previous_live)[0].is_number_integer()) {
    lives.previous = (*snapshot.previous_live)[0].get<std::int64_t>();
    earliest = &*snapshot.previous_live;
  }
  if (seconds_of((*earliest)[2])) lives.earliest_start = (*earliest)[2].get<std::string>();
  if (seconds_of((*snapshot.current_live)[2])) {
    lives.current_start = (*snapshot.current_live)[2].get<std::string>();
  }

  EventRows rows(db);
  if (held != nullptr && still_holds(db, *held, snapshot)) {
    snapshot.low = held->low;
    snapshot.low_row = held->low_row;
    if (held->last_rowid == snapshot.last_rowid) {
      snapshot.way = LiveCardRead::Way::kUnchanged;
      return snapshot;
    }
    snapshot.way = LiveCardRead::Way::kAdded;
    for (;;) {
      try {
        snapshot.rows_read = rows.read(held->last_rowid + 1, snapshot.last_rowid, lives,
                                       held->viewers, snapshot.added)
                                 .read;
        return snapshot;
      } catch (const ReadAgain&) {
        snapshot.added.clear();
      }
    }
  }

  snapshot.way = LiveCardRead::Way::kAfresh;
  // Pages found unreadable partway are read again through SQLite, on this
  // thread alone: the other thread's reader is gone with its part.
  for (bool in_parallel = true;; in_parallel = false) {
    try {
      snapshot.fresh = std::make_unique<LiveCard::Held>();
      snapshot.rows_read = 0;
      walk_back(db, rows, lives, snapshot, in_parallel);
      break;
    } catch (const ReadAgain&) {
    }
  }
  snapshot.low_row = first_row(db, kFirstRowFrom, {snapshot.low});
  return snapshot;
}

Json top_gifters(const LiveCard::Held& held) {
  using Donor = std::pair<std::uint32_t, const Sum*>;
  std::vector<Donor> donors;
  donors.reserve(held.figures.donors.size());
  for (const auto& [viewer, coins] : held.figures.donors) donors.emplace_back(viewer, &coins);
  // Largest first, a null sum after every number, equal sums by name.
  return single_pass::first_listed(
      std::move(donors), kTopGifters,
      [&](const Donor& a, const Donor& b) {
        if (a.second->before(*b.second)) return true;
        if (b.second->before(*a.second)) return false;
        return held.viewers.current.name(a.first) < held.viewers.current.name(b.first);
      },
      [&](const Donor& donor) {
        return Json{{"name", text_value(held.viewers.current.name(donor.first), "viewer")},
                    {"coins", donor.second->value()}};
      });
}

Json figures_json(const KindCounts& counts, std::int64_t viewers) {
  return {{"coins", counts.coins.or_zero()},
          {"gifts", counts.gifts.or_zero()},
          {"likes", counts.likes.or_zero()},
          {"comments", counts.comments},
          {"viewers", viewers}};
}

}  // namespace

LiveCard::LiveCard() = default;
LiveCard::~LiveCard() = default;

LiveCardRead LiveCard::last_read() const {
  MutexLock lock(mutex_);
  return last_read_;
}

Json LiveCard::read(const fs::path& workdir, bool bot_running, std::int64_t now) {
  MutexLock lock(mutex_);
  last_read_ = {};
  Json card = {{"has_db", false},   {"bot", bot_running},  {"show", bot_running},
               {"live", nullptr},   {"previous", nullptr}, {"last_event", nullptr}};
  const fs::path file = workdir / EVENT_DATABASE_FILE;
  if (!exists_or_unknown(file)) {
    held_.reset();
    return card;
  }
  try {
    const std::optional<FileIdentity> before = file_identity(file);
    Held* usable = held_ && before && held_->identity == *before ? held_.get() : nullptr;
    Snapshot snapshot = read_one_state(file, kBusyTime, [&](EventDatabase& db) {
      card["has_db"] = true;
      return take_snapshot(db, usable);
    });
    // A file replaced while it was read: the answer is of one state all the
    // same, but of which file is not known.
    const std::optional<FileIdentity> after = file_identity(file);

    if (snapshot.last_row) {
      const Json& ts = (*snapshot.last_row)[0];
      Json age = nullptr;
      if (const std::optional<std::int64_t> time = seconds_of(ts)) {
        age = std::max<std::int64_t>(0, now - *time);
      }
      card["last_event"] = {{"ts", ts}, {"age_s", age}};
    }
    if (!snapshot.current_live || !snapshot.last_row) held_.reset();
    if (!snapshot.current_live) return card;

    if (snapshot.fresh) {
      held_ = std::move(snapshot.fresh);
    } else if (!held_) {
      held_ = std::make_unique<Held>();
    }
    Held& held = *held_;
    for (const PendingRows::Current& row : snapshot.added.current) {
      held.figures.add_current(row.event, row.viewer);
    }
    for (const PreviousRow& row : snapshot.added.previous) held.figures.add_previous(row);
    if (before) held.identity = *before;
    held.schema_version = snapshot.schema_version;
    held.current_live = snapshot.current_live;
    held.previous_live = snapshot.previous_live;
    held.last_rowid = snapshot.last_rowid;
    held.last_row = snapshot.last_row;
    held.low = snapshot.low;
    held.low_row = snapshot.low_row;
    last_read_ = {snapshot.way, snapshot.rows_read};

    const Row& live = *snapshot.current_live;
    const std::optional<std::int64_t> start = seconds_of(live[2]);
    const std::optional<std::int64_t> end = seconds_of(live[3]);
    std::optional<std::int64_t> elapsed;
    if (start && (end || live[3].is_null())) {
      elapsed = std::max<std::int64_t>(0, (end ? *end : now) - *start);
    }
    Json current = {{"id", live[0]},
                    {"account", live[1]},
                    {"start", live[2]},
                    {"end", live[3]},
                    {"open", live[3].is_null()},
                    {"duration_s", elapsed ? Json(*elapsed) : Json(nullptr)}};
    current.update(figures_json(held.figures.counts, held.figures.viewers));
    current["top"] = top_gifters(held);
    card["live"] = std::move(current);
    card["show"] = bot_running || live[3].is_null();

    if (snapshot.previous_live && elapsed) {
      const Row& previous = *snapshot.previous_live;
      if (const std::optional<std::int64_t> previous_start = seconds_of(previous[2])) {
        const PreviousFigures figures =
            held.figures.previous_up_to(*previous_start + *elapsed, held.viewers.previous.size());
        Json at = {{"id", previous[0]},
                   {"start", previous[2]},
                   {"end", previous[3]},
                   {"at_s", *elapsed},
                   {"coins", figures.coins},
                   {"gifts", figures.gifts},
                   {"likes", figures.likes},
                   {"comments", figures.comments},
                   {"viewers", figures.viewers}};
        card["previous"] = std::move(at);
      }
    }
    if (!before || before != after || !snapshot.last_row) held_.reset();
  } catch (const DatabaseError& failure) {
    card["error"] = failure.what();
    held_.reset();
    last_read_ = {};
  } catch (const CannotVouch&) {
    card["error"] = "events holds values the card cannot add up exactly";
    held_.reset();
    last_read_ = {};
  }
  return card;
}

}  // namespace launcher
