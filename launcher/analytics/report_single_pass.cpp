#include "launcher/analytics/report_single_pass.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "launcher/analytics/report_statements.h"

namespace launcher {

namespace {

// Thrown inside the pass when a figure would need more of SQLite's rules than
// integer sums and byte equality.
struct CannotVouch {};

// The pass hands every row to an aggregate function of its own: values reach
// it as SQLite holds them, without a result row (and its copies) per event.
constexpr std::string_view kPassFunction = "launcher_report_pass";
constexpr std::string_view kPassSql =
    "SELECT launcher_report_pass(kind, viewer, gift, coins, count, hour, date, live_id, ts) "
    "FROM events";
enum Column { kKind, kViewer, kGift, kCoins, kCount, kHour, kDate, kLiveId, kTs, kColumns };
enum Kind { kOther, kLike, kGiftKind, kComment, kFollow, kShare };

// The arguments of one call: one row's values.
class EventRow {
 public:
  explicit EventRow(sqlite3_value** values) : values_(values) {}

  int type(int column) const { return sqlite3_value_type(values_[column]); }
  std::int64_t integer(int column) const { return sqlite3_value_int64(values_[column]); }
  double real(int column) const { return sqlite3_value_double(values_[column]); }
  // The bytes of a TEXT value as stored: read as a blob, which neither
  // converts nor copies them to add a terminator.
  std::string_view text(int column) const {
    const void* bytes = sqlite3_value_blob(values_[column]);
    const int size = sqlite3_value_bytes(values_[column]);
    return bytes ? std::string_view(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
                 : std::string_view();
  }

 private:
  sqlite3_value** values_;
};

// `kind = 'like'` and the like for a column without collation: equal only to
// TEXT of the same bytes (no other storage class equals a text literal that
// holds no number).
int kind_of(const EventRow& row) {
  if (row.type(kKind) != SQLITE_TEXT) return kOther;
  const std::string_view kind = row.text(kKind);
  if (kind == "like") return kLike;
  if (kind == "gift") return kGiftKind;
  if (kind == "comment") return kComment;
  if (kind == "follow") return kFollow;
  if (kind == "share") return kShare;
  return kOther;
}

constexpr std::size_t kRankingSize = 15;
constexpr std::size_t kBiggestSize = 15;
constexpr std::size_t kDays = 14;

// SQLite's SUM over whole numbers: null until a value comes.
struct Sum {
  std::int64_t total = 0;
  bool any = false;

  void add(std::int64_t value) {
    if ((value > 0 && total > std::numeric_limits<std::int64_t>::max() - value) ||
        (value < 0 && total < std::numeric_limits<std::int64_t>::min() - value)) {
      throw CannotVouch{};  // SUM fails with "integer overflow"; the statement says so
    }
    total += value;
    any = true;
  }
  Json value() const { return any ? Json(total) : Json(nullptr); }
  Json or_zero() const { return Json(any ? total : 0); }
  // Descending order of ORDER BY: a null sum after every number.
  bool before(const Sum& other) const {
    if (any != other.any) return any;
    return any && total > other.total;
  }
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
template <typename Value>
using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

// A column value kept past its row, turned into JSON only when listed.
struct StoredValue {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;

  static StoredValue of(const EventRow& rows, int column) {
    StoredValue value;
    value.type = rows.type(column);
    if (value.type == SQLITE_INTEGER) value.integer = rows.integer(column);
    if (value.type == SQLITE_FLOAT) value.real = rows.real(column);
    if (value.type == SQLITE_TEXT) value.bytes = rows.text(column);
    return value;
  }
  Json json(std::string_view column) const {
    switch (type) {
      case SQLITE_NULL:
        return nullptr;
      case SQLITE_INTEGER:
        return integer;
      case SQLITE_FLOAT:
        return real_value(real, column);
      case SQLITE_TEXT:
        return text_value(bytes, column);
      default:
        throw DatabaseError("column '" + std::string(column) + "' holds a BLOB");
    }
  }
};

std::optional<std::int64_t> whole_or_null(const EventRow& rows, int column) {
  switch (rows.type(column)) {
    case SQLITE_INTEGER:
      return rows.integer(column);
    case SQLITE_NULL:
      return std::nullopt;
    default:
      throw CannotVouch{};
  }
}

struct Viewer {
  std::string name;
  bool liked = false;
  Sum likes;
  std::int64_t comments = 0;
  bool gave = false;
  Sum coins;
  // The live of this viewer's latest row: rows of one live follow each
  // other, so the pair set below is asked on a change only.
  std::uint32_t last_live = std::numeric_limits<std::uint32_t>::max();
};

struct Live {
  Sum likes;
  Sum coins;
  Sum gifts;
  std::int64_t comments = 0;
  std::int64_t follows = 0;
  std::int64_t viewers = 0;
  std::unordered_map<std::uint32_t, Sum> donors;  // by viewer, over gift rows
};

struct BigGift {
  std::optional<std::int64_t> coins;
  StoredValue viewer;
  StoredValue gift;
  StoredValue ts;
};

// Descending coins, a null after every number.
bool bigger(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  if (a.has_value() != b.has_value()) return a.has_value();
  return a && *a > *b;
}

}  // namespace

struct ReportPass::Figures {
  std::int64_t events = 0;
  Sum likes;
  Sum coins;
  Sum gifts;
  std::int64_t comments = 0;
  std::int64_t follows = 0;
  std::int64_t shares = 0;

  std::vector<Viewer> viewers;
  StringMap<Sum> gift_counts;

  std::array<std::int64_t, 24> day_hours{};
  std::map<std::optional<std::int64_t>, std::int64_t> other_hours;  // nullopt sorts first
  std::map<std::string, std::int64_t> days;
  std::int64_t null_days = 0;

  std::vector<BigGift> biggest;  // at most kBiggestSize, unordered

  std::unordered_map<std::int64_t, std::size_t> live_slots;  // live id -> index in lives
  std::vector<Live> lives;
  // Live index << 32 | viewer index, once per change of a viewer's live;
  // counted as distinct pairs at the end of the scan.
  std::vector<std::uint64_t> live_viewers;

  // Viewer names to their index in `viewers`: open addressing over a flat
  // table, since one lookup per event is most of the pass's own work.
  struct Slot {
    std::size_t hash = 0;
    std::uint32_t id_plus_one = 0;  // 0: empty
  };
  std::vector<Slot> viewer_slots = std::vector<Slot>(4096);

  std::uint32_t viewer_id(std::string_view name) {
    const std::size_t hash = std::hash<std::string_view>{}(name);
    const std::size_t mask = viewer_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = viewer_slots[i];
      if (slot.id_plus_one == 0) {
        const auto id = static_cast<std::uint32_t>(viewers.size());
        viewers.emplace_back().name = name;
        slot = Slot{hash, id + 1};
        if (viewers.size() * 2 > viewer_slots.size()) grow_viewer_slots();
        return id;
      }
      if (slot.hash == hash && viewers[slot.id_plus_one - 1].name == name)
        return slot.id_plus_one - 1;
    }
  }

  void grow_viewer_slots() {
    std::vector<Slot> old(viewer_slots.size() * 2);
    old.swap(viewer_slots);
    const std::size_t mask = viewer_slots.size() - 1;
    for (const Slot& slot : old) {
      if (slot.id_plus_one == 0) continue;
      std::size_t i = slot.hash & mask;
      while (viewer_slots[i].id_plus_one != 0) i = (i + 1) & mask;
      viewer_slots[i] = slot;
    }
  }

  void consider_big_gift(const EventRow& rows, const std::optional<std::int64_t>& gift_coins) {
    if (biggest.size() == kBiggestSize) {
      const auto smallest = std::min_element(
          biggest.begin(), biggest.end(),
          [](const BigGift& a, const BigGift& b) { return bigger(b.coins, a.coins); });
      if (!bigger(gift_coins, smallest->coins)) return;
      biggest.erase(smallest);
    }
    biggest.push_back(BigGift{gift_coins, StoredValue::of(rows, kViewer),
                              StoredValue::of(rows, kGift), StoredValue::of(rows, kTs)});
  }

  void scan(EventDatabase& db);
  void add(const EventRow& rows);

  // What `add` met that the pass cannot vouch for.
  bool cannot_vouch = false;
  // Rows of one live and one day follow each other: their slots are looked
  // up on a change only.
  static constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();
  bool live_cached = false;
  std::int64_t cached_live_id = 0;
  std::size_t cached_slot = kNoSlot;
  std::string current_day;
  std::int64_t* current_day_count = nullptr;
};

void ReportPass::Figures::scan(EventDatabase& db) {
  const auto step = [](sqlite3_context* context, int, sqlite3_value** values) {
    auto* figures = static_cast<Figures*>(sqlite3_user_data(context));
    try {
      figures->add(EventRow(values));
    } catch (const CannotVouch&) {
      figures->cannot_vouch = true;
      sqlite3_result_error(context, "the pass cannot vouch for this row", -1);
    } catch (const std::exception& e) {
      sqlite3_result_error(context, e.what(), -1);
    }
  };
  const auto finish = [](sqlite3_context* context) { sqlite3_result_null(context); };
  sqlite3* connection = db.connection();
  if (sqlite3_create_function_v2(connection, kPassFunction.data(), kColumns, SQLITE_UTF8, this,
                                 nullptr, step, finish, nullptr) != SQLITE_OK) {
    throw DatabaseError(sqlite3_errmsg(connection));
  }
  struct Unregister {
    sqlite3* connection;
    ~Unregister() {
      sqlite3_create_function_v2(connection, kPassFunction.data(), kColumns, SQLITE_UTF8, nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
    }
  } unregister{connection};
  try {
    db.one(kPassSql);
  } catch (const DatabaseError&) {
    if (cannot_vouch) throw CannotVouch{};
    throw;
  }

  std::sort(live_viewers.begin(), live_viewers.end());
  for (std::size_t i = 0; i < live_viewers.size(); ++i) {
    if (i == 0 || live_viewers[i] != live_viewers[i - 1]) ++lives[live_viewers[i] >> 32].viewers;
  }
}

void ReportPass::Figures::add(const EventRow& rows) {
  ++events;

  Viewer* viewer = nullptr;
  std::uint32_t viewer_number = 0;
  switch (rows.type(kViewer)) {
    case SQLITE_NULL:
      break;
    case SQLITE_TEXT:
      viewer_number = viewer_id(rows.text(kViewer));
      viewer = &viewers[viewer_number];
      break;
    default:
      throw CannotVouch{};
  }

  switch (rows.type(kHour)) {
    case SQLITE_INTEGER: {
      const std::int64_t hour = rows.integer(kHour);
      if (hour >= 0 && hour < 24) {
        ++day_hours[static_cast<std::size_t>(hour)];
      } else {
        ++other_hours[hour];
      }
      break;
    }
    case SQLITE_NULL:
      ++other_hours[std::nullopt];
      break;
    default:
      throw CannotVouch{};
  }

  switch (rows.type(kDate)) {
    case SQLITE_TEXT: {
      const std::string_view day = rows.text(kDate);
      if (current_day_count == nullptr || day != current_day) {
        current_day = day;
        current_day_count = &days[current_day];
      }
      ++*current_day_count;
      break;
    }
    case SQLITE_NULL:
      ++null_days;
      break;
    default:
      throw CannotVouch{};
  }

  Live* live = nullptr;
  switch (rows.type(kLiveId)) {
    case SQLITE_INTEGER: {
      // Rows of one live follow each other: look the slot up on a change.
      const std::int64_t live_id = rows.integer(kLiveId);
      if (!live_cached || live_id != cached_live_id) {
        const auto [slot, added] = live_slots.try_emplace(live_id, lives.size());
        if (added) lives.emplace_back();
        cached_live_id = live_id;
        cached_slot = slot->second;
        live_cached = true;
      }
      live = &lives[cached_slot];
      break;
    }
    case SQLITE_NULL:
      break;
    default:
      throw CannotVouch{};
  }
  if (live != nullptr && viewer != nullptr && viewer->last_live != cached_slot) {
    viewer->last_live = static_cast<std::uint32_t>(cached_slot);
    live_viewers.push_back(std::uint64_t{viewer->last_live} << 32 | viewer_number);
  }

  switch (kind_of(rows)) {
    case kLike: {
      const std::optional<std::int64_t> count = whole_or_null(rows, kCount);
      if (count) likes.add(*count);
      if (viewer != nullptr) {
        viewer->liked = true;
        if (count) viewer->likes.add(*count);
      }
      if (live != nullptr && count) live->likes.add(*count);
      break;
    }
    case kGiftKind: {
      const std::optional<std::int64_t> gift_coins = whole_or_null(rows, kCoins);
      const std::int64_t gift_count = whole_or_null(rows, kCount).value_or(1);
      if (gift_coins) coins.add(*gift_coins);
      gifts.add(gift_count);
      switch (rows.type(kGift)) {
        case SQLITE_TEXT: {
          const std::string_view name = rows.text(kGift);
          auto found = gift_counts.find(name);
          if (found == gift_counts.end())
            found = gift_counts.emplace(std::string(name), Sum{}).first;
          found->second.add(gift_count);
          break;
        }
        case SQLITE_NULL:
          break;
        default:
          throw CannotVouch{};
      }
      if (viewer != nullptr) {
        viewer->gave = true;
        if (gift_coins) viewer->coins.add(*gift_coins);
      }
      if (live != nullptr) {
        if (gift_coins) live->coins.add(*gift_coins);
        live->gifts.add(gift_count);
        if (viewer != nullptr) {
          Sum& donor = live->donors[viewer_number];
          if (gift_coins) donor.add(*gift_coins);
        }
      }
      consider_big_gift(rows, gift_coins);
      break;
    }
    case kComment:
      ++comments;
      if (viewer != nullptr) ++viewer->comments;
      if (live != nullptr) ++live->comments;
      break;
    case kFollow:
      ++follows;
      if (live != nullptr) ++live->follows;
      break;
    case kShare:
      ++shares;
      break;
    default:
      break;
  }
}

std::unique_ptr<ReportPass> ReportPass::run(EventDatabase& db) {
  auto figures = std::make_unique<Figures>();
  try {
    // Text arrives as stored: its bytes are compared as UTF-8.
    if (db.one("PRAGMA encoding") != "UTF-8") return nullptr;
    if (db.declares_collation("events")) return nullptr;
    figures->scan(db);
  } catch (const CannotVouch&) {
    return nullptr;
  } catch (const DatabaseError& failure) {
    // A statement that cannot run as written (a missing table or column, a
    // value without JSON form): the statements meet it where they would.
    // Anything else (a lock, a damaged file) is the report's error at once:
    // nothing is read twice.
    if (failure.is_statement_error()) return nullptr;
    throw;
  }
  return std::unique_ptr<ReportPass>(new ReportPass(std::move(figures)));
}

ReportPass::ReportPass(std::unique_ptr<Figures> figures) : figures_(std::move(figures)) {}
ReportPass::~ReportPass() = default;

namespace {

// The first `limit` entries by `before`, as name and figure elements.
template <typename Entry, typename Before, typename Element>
Json top(std::vector<Entry> entries, std::size_t limit, Before before, Element element) {
  const std::size_t kept = std::min(limit, entries.size());
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept),
                    entries.end(), before);
  Json list = Json::array();
  for (std::size_t i = 0; i < kept; ++i) list.push_back(element(entries[i]));
  return list;
}

Json viewer_ranking(const std::vector<Viewer>& viewers, bool (*listed)(const Viewer&),
                    Sum (*figure)(const Viewer&)) {
  std::vector<std::pair<Sum, const Viewer*>> entries;
  for (const Viewer& viewer : viewers) {
    if (listed(viewer)) entries.emplace_back(figure(viewer), &viewer);
  }
  return top(
      std::move(entries), kRankingSize,
      [](const auto& a, const auto& b) { return a.first.before(b.first); },
      [](const auto& entry) {
        return Json{{"name", text_value(entry.second->name, "viewer")}, {"v", entry.first.value()}};
      });
}

}  // namespace

void ReportPass::fill(Json& report) const {
  const Figures& f = *figures_;
  report["totals"] = {
      {"events", f.events},         {"viewers", static_cast<std::int64_t>(f.viewers.size())},
      {"likes", f.likes.or_zero()}, {"coins", f.coins.or_zero()},
      {"gifts", f.gifts.or_zero()}, {"comments", f.comments},
      {"follows", f.follows},       {"shares", f.shares}};

  report["top_likers"] = viewer_ranking(
      f.viewers, [](const Viewer& v) { return v.liked; }, [](const Viewer& v) { return v.likes; });
  report["top_commenters"] = viewer_ranking(
      f.viewers, [](const Viewer& v) { return v.comments > 0; },
      [](const Viewer& v) {
        return Sum{v.comments, true};
      });
  report["top_gifters"] = viewer_ranking(
      f.viewers, [](const Viewer& v) { return v.gave; }, [](const Viewer& v) { return v.coins; });

  std::vector<std::pair<Sum, const std::string*>> gifts;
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
  for (auto day = f.days.rbegin(); day != f.days.rend() && by_day.size() < kDays; ++day) {
    by_day.push_back({{"d", text_value(day->first, "date")}, {"v", day->second}});
  }
  if (f.null_days > 0 && by_day.size() < kDays)
    by_day.push_back({{"d", nullptr}, {"v", f.null_days}});
  report["by_day"] = std::move(by_day);
}

Json ReportPass::live(const Row& row) const {
  const Figures& f = *figures_;
  // A live whose id no row of `events` carries has no figures yet.
  static const Live kNoEvents;
  const auto slot = f.live_slots.find(row[0].get<std::int64_t>());
  const Live& live = slot == f.live_slots.end() ? kNoEvents : f.lives[slot->second];
  Json top_donor = nullptr;
  Json top_coins = 0;
  const std::pair<const std::uint32_t, Sum>* best = nullptr;
  for (const auto& donor : live.donors) {
    if (best == nullptr || donor.second.before(best->second)) best = &donor;
  }
  if (best != nullptr) {
    top_donor = text_value(f.viewers[best->first].name, "viewer");
    top_coins = best->second.value();
  }
  return live_element(row, live.likes.or_zero(), live.coins.or_zero(), live.gifts.or_zero(),
                      live.comments, live.follows, live.viewers, top_donor, top_coins);
}

}  // namespace launcher
