#include "launcher/analytics/report_scan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/analytics/record.h"
#include "launcher/analytics/row_function.h"

namespace launcher::single_pass {

namespace {

constexpr const char* kPassFunction = "launcher_report_pass";
constexpr std::string_view kPassSql =
    "SELECT launcher_report_pass(kind, viewer, gift, coins, count, hour, date, "
    "live_id, ts) "
    "FROM events WHERE ";
enum Column { kKind, kViewer, kGift, kCoins, kCount, kHour, kDate, kLiveId, kTs, kColumns };
const std::vector<std::string_view> kRecordColumns = {"kind", "viewer", "gift",    "coins", "count",
                                                      "hour", "date",   "live_id", "ts"};
enum Kind { kOther, kLike, kGiftKind, kComment, kFollow, kShare };

// `kind = 'like'` and the like for a column without collation: equal only to
// TEXT of the same bytes (no other storage class equals a text literal that
// holds no number). Compared by length first, then in pieces of fixed size.
template <typename Row>
int kind_of(const Row& row) {
  if (row.type(kKind) != SQLITE_TEXT) return kOther;
  const std::string_view kind = row.text(kKind);
  switch (kind.size()) {
    case 4:
      if (std::memcmp(kind.data(), "like", 4) == 0) return kLike;
      if (std::memcmp(kind.data(), "gift", 4) == 0) return kGiftKind;
      return kOther;
    case 5:
      return std::memcmp(kind.data(), "share", 5) == 0 ? kShare : kOther;
    case 6:
      return std::memcmp(kind.data(), "follow", 6) == 0 ? kFollow : kOther;
    case 7:
      return std::memcmp(kind.data(), "comment", 7) == 0 ? kComment : kOther;
    default:
      return kOther;
  }
}

template <typename Row>
StoredValue stored(const Row& rows, int column) {
  StoredValue value;
  rows.store(column, value);
  return value;
}

// What a row adds to its viewer's figures: applied in batches, a batch
// behind the rows read, so that the memory each update reaches (the
// viewer's slot, then its figures) is asked for well before it is used.
// Plain fields, each stored apart: a std::optional copied in whole is read
// back over the narrower stores that just wrote it, which the processor
// cannot forward.
struct ViewerUpdate {
  ViewerName name;
  int kind = kOther;
  // A like's count, or a gift's coins, when not null.
  bool has_amount = false;
  std::int64_t amount = 0;
  std::uint32_t live = kNoLive;
};

// Adds rows to the figures, with what it keeps between one row and the next.
class Scan {
 public:
  Scan(Figures& figures, const std::vector<std::int64_t>& lives) : figures_(figures) {
    for (const std::int64_t live : lives) {
      const auto slot = static_cast<std::uint32_t>(figures.lives.size());
      if (figures.live_slots.try_emplace(live, slot).second) figures.lives.emplace_back();
    }
  }

  // A row's values, whoever holds them (RowValues, Record).
  template <typename Row>
  void add(const Row& rows);
  // Once every row is added: the last batches of viewer updates, then what
  // each viewer gave in the live of its last row goes to that live's donors.
  void finish();

 private:
  static constexpr std::size_t kBatch = 32;
  // The updates of one batch, and the viewer ids they are applied to.
  struct Batch {
    std::array<ViewerUpdate, kBatch> updates;
    std::array<std::uint32_t, kBatch> ids{};
    std::size_t size = 0;
  };

  template <typename Row>
  void consider_big_gift(const Row& rows, const std::optional<std::int64_t>& gift_coins);
  template <typename Row>
  void queue_viewer_update(const Row& rows, int kind, const std::optional<std::int64_t>& amount,
                           std::uint32_t live);
  // The filling batch is full (or the rows are all read): its viewers'
  // figures are asked for, and the batch before it is applied.
  void end_batch();
  void apply_viewer_updates(Batch& batch);
  void apply(const ViewerUpdate& update, std::uint32_t viewer_number);

  Figures& figures_;
  // The batch being filled, and the one whose viewers are on their way.
  Batch batches_[2];
  Batch* filling_ = &batches_[0];
  Batch* waiting_ = &batches_[1];
  // Rows of one live and one day follow each other: their slots are looked
  // up on a change only.
  bool live_cached_ = false;
  std::int64_t cached_live_id_ = 0;
  std::uint32_t cached_slot_ = kNoLive;
  std::string current_day_;
  std::int64_t* current_day_count_ = nullptr;
};

template <typename Row>
void Scan::queue_viewer_update(const Row& rows, int kind, const std::optional<std::int64_t>& amount,
                               std::uint32_t live) {
  ViewerUpdate& update = filling_->updates[filling_->size++];
  update.name.assign(rows.text(kViewer));
  update.kind = kind;
  update.has_amount = amount.has_value();
  if (amount) update.amount = *amount;
  update.live = live;
  figures_.viewers.prefetch(update.name);
  if (filling_->size == kBatch) end_batch();
}

void Scan::end_batch() {
  for (std::size_t i = 0; i < filling_->size; ++i) {
    figures_.viewers.prefetch_viewer(filling_->updates[i].name);
  }
  apply_viewer_updates(*waiting_);
  std::swap(filling_, waiting_);
}

void Scan::apply_viewer_updates(Batch& batch) {
  ViewerIndex& viewers = figures_.viewers;
  for (std::size_t i = 0; i < batch.size; ++i) {
    const ViewerUpdate& update = batch.updates[i];
    const std::uint32_t id = viewers.id_of(update.name);
    batch.ids[i] = id;
    // A gift, or a move to another live after a gift (the donor of the
    // last one is noted): such rows reach the gifts, off the viewer's line.
    const Viewer& viewer = viewers[id];
    if (update.kind == kGiftKind || (viewer.gave_in_live && update.live != viewer.live)) {
      viewers.prefetch_gifts(id);
    }
  }
  for (std::size_t i = 0; i < batch.size; ++i) apply(batch.updates[i], batch.ids[i]);
  batch.size = 0;
}

void Scan::apply(const ViewerUpdate& update, std::uint32_t viewer_number) {
  Viewer& viewer = figures_.viewers[viewer_number];
  if (update.live != kNoLive && viewer.live != update.live) {
    // The viewer's first row in this run of the live's rows.
    if (viewer.gave_in_live) {
      ViewerGifts& gifts = figures_.viewers.gifts(viewer_number);
      figures_.lives[viewer.live].donors.push_back(Donor{viewer_number, gifts.live_coins});
      viewer.gave_in_live = false;
      gifts.live_coins = Sum{};
    }
    viewer.live = update.live;
    figures_.lives[update.live].viewers.push_back(viewer_number);
  }
  if (update.kind == kGiftKind) {
    viewer.gave = true;
    ViewerGifts& gifts = figures_.viewers.gifts(viewer_number);
    if (update.has_amount) gifts.coins.add(update.amount);
    if (update.live != kNoLive) {
      viewer.gave_in_live = true;
      if (update.has_amount) gifts.live_coins.add(update.amount);
    }
    return;
  }
  // A like, a comment or another kind, without a branch on which: the rows
  // of each come mixed, and a branch on them is mispredicted often.
  const bool like = update.kind == kLike;
  viewer.liked |= like;
  viewer.comments += update.kind == kComment;
  viewer.likes.add_if(like && update.has_amount, update.amount);
}

void Scan::finish() {
  end_batch();
  apply_viewer_updates(*waiting_);
  const auto& viewers = figures_.viewers.all();
  for (std::uint32_t id = 0; id < viewers.size(); ++id) {
    const Viewer& viewer = viewers[id];
    if (viewer.gave_in_live) {
      figures_.lives[viewer.live].donors.push_back(
          Donor{id, figures_.viewers.gifts(id).live_coins});
    }
  }
}

template <typename Row>
void Scan::consider_big_gift(const Row& rows, const std::optional<std::int64_t>& gift_coins) {
  std::vector<BigGift>& biggest = figures_.biggest;
  if (biggest.size() == kBiggestSize) {
    const auto smallest = std::min_element(
        biggest.begin(), biggest.end(),
        [](const BigGift& a, const BigGift& b) { return bigger(b.coins, a.coins); });
    if (!bigger(gift_coins, smallest->coins)) return;
    biggest.erase(smallest);
  }
  biggest.push_back(
      BigGift{gift_coins, stored(rows, kViewer), stored(rows, kGift), stored(rows, kTs)});
}

template <typename Row>
void Scan::add(const Row& rows) {
  Figures& f = figures_;
  ++f.events;

  switch (rows.type(kViewer)) {
    case SQLITE_NULL:
    case SQLITE_TEXT:
      break;
    default:
      throw CannotVouch{};
  }
  const bool has_viewer = rows.type(kViewer) == SQLITE_TEXT;

  switch (rows.type(kHour)) {
    case SQLITE_INTEGER: {
      const std::int64_t hour = rows.integer(kHour);
      if (hour >= 0 && hour < 24) {
        ++f.day_hours[static_cast<std::size_t>(hour)];
      } else {
        ++f.other_hours[hour];
      }
      break;
    }
    case SQLITE_NULL:
      ++f.other_hours[std::nullopt];
      break;
    default:
      throw CannotVouch{};
  }

  switch (rows.type(kDate)) {
    case SQLITE_TEXT: {
      const std::string_view day = rows.text(kDate);
      if (current_day_count_ == nullptr || day != current_day_) {
        current_day_ = day;
        current_day_count_ = &f.days[current_day_];
      }
      ++*current_day_count_;
      break;
    }
    case SQLITE_NULL:
      ++f.null_days;
      break;
    default:
      throw CannotVouch{};
  }

  Live* live = nullptr;
  switch (rows.type(kLiveId)) {
    case SQLITE_INTEGER: {
      // Rows of one live follow each other: look the slot up on a change.
      const std::int64_t live_id = rows.integer(kLiveId);
      if (!live_cached_ || live_id != cached_live_id_) {
        const auto slot = f.live_slots.find(live_id);
        cached_slot_ = slot == f.live_slots.end() ? kNoLive : slot->second;
        cached_live_id_ = live_id;
        live_cached_ = true;
        if (cached_slot_ != kNoLive) ++f.lives[cached_slot_].runs;
      }
      // A live not followed counts in the totals only.
      if (cached_slot_ != kNoLive) live = &f.lives[cached_slot_];
      break;
    }
    case SQLITE_NULL:
      break;
    default:
      throw CannotVouch{};
  }
  const std::uint32_t live_slot = live != nullptr ? cached_slot_ : kNoLive;

  const int kind = kind_of(rows);
  // A like's count or a gift's coins, also for the viewer.
  std::optional<std::int64_t> amount;
  switch (kind) {
    case kLike: {
      amount = rows.whole_or_null(kCount);
      if (amount) f.likes.add(*amount);
      if (live != nullptr && amount) live->likes.add(*amount);
      break;
    }
    case kGiftKind: {
      amount = rows.whole_or_null(kCoins);
      const std::optional<std::int64_t>& gift_coins = amount;
      const std::int64_t gift_count = rows.whole_or_null(kCount).value_or(1);
      if (gift_coins) f.coins.add(*gift_coins);
      f.gifts.add(gift_count);
      switch (rows.type(kGift)) {
        case SQLITE_TEXT: {
          const std::string_view name = rows.text(kGift);
          auto found = f.gift_counts.find(name);
          if (found == f.gift_counts.end())
            found = f.gift_counts.emplace(std::string(name), Sum{}).first;
          found->second.add(gift_count);
          break;
        }
        case SQLITE_NULL:
          break;
        default:
          throw CannotVouch{};
      }
      if (live != nullptr) {
        if (gift_coins) live->coins.add(*gift_coins);
        live->gifts.add(gift_count);
      }
      consider_big_gift(rows, gift_coins);
      break;
    }
    case kComment:
      ++f.comments;
      if (live != nullptr) ++live->comments;
      break;
    case kFollow:
      ++f.follows;
      if (live != nullptr) ++live->follows;
      break;
    case kShare:
      ++f.shares;
      break;
    default:
      break;
  }
  if (has_viewer) queue_viewer_update(rows, kind, amount, live_slot);
}

}  // namespace

void scan(EventDatabase& db, RangeQueue& ranges, const std::vector<std::int64_t>& lives,
          Figures& figures) {
  Scan scanning(figures, lives);
  auto add = [&scanning](sqlite3_value** values) { scanning.add(RowValues(values)); };
  while (const RowidRange* range = ranges.next()) {
    for_each_row(db, kPassFunction, kColumns, std::string(kPassSql) + range->condition(),
                 range->params(), add);
  }
  scanning.finish();
}

void scan(TableRecords& records, const RecordLayout& layout, RangeQueue& ranges,
          const std::vector<std::int64_t>& lives, Figures& figures) {
  Scan scanning(figures, lives);
  struct Visitor : CellVisitor {
    Visitor(Scan& scan, const RecordLayout& columns) : scanning(scan), layout(columns) {}
    void visit(const Cell& cell) override {
      cell.read(record, layout);
      scanning.add(record);
    }
    Scan& scanning;
    const RecordLayout& layout;
    Record record;
  } visitor(scanning, layout);
  while (const RowidRange* range = ranges.next()) records.read(range->first, range->last, visitor);
  scanning.finish();
}

std::optional<RecordLayout> record_layout(const TableRecords& records) {
  return records.layout(kRecordColumns);
}

}  // namespace launcher::single_pass
