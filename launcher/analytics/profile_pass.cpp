#include "launcher/analytics/profile_pass.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "launcher/analytics/record.h"
#include "launcher/analytics/report_values.h"
#include "launcher/analytics/row_function.h"
#include "launcher/analytics/rowid_ranges.h"
#include "launcher/analytics/table_records.h"

namespace launcher {

namespace {

using single_pass::CannotVouch;
using single_pass::StoredValue;
using single_pass::Sum;

constexpr std::size_t kGiftsListed = 20;
constexpr std::size_t kDaysListed = 14;
constexpr std::size_t kRecentListed = 60;

constexpr const char* kPassFunction = "launcher_profile_pass";
enum Column { kRowid, kId, kTs, kKind, kGift, kCoins, kCount, kMessage, kDate, kAccount, kColumns };
// The same columns, read from the pages.
const std::vector<std::string_view> kRecordColumns = {TableRecords::kRowid,
                                                      "id",
                                                      "ts",
                                                      "kind",
                                                      "gift",
                                                      "coins",
                                                      "count",
                                                      "message",
                                                      "date",
                                                      "account"};
// The columns of a latest row, as listed, then the account.
constexpr Column kRecentColumns[] = {kTs, kKind, kGift, kCoins, kCount, kMessage, kAccount};
constexpr const char* kRecentNames[] = {"ts", "kind", "gift", "coins", "count", "message"};

struct GiftFigures {
  Sum count;
  Sum coins;
};

struct RecentRow {
  std::int64_t rowid = 0;
  std::array<StoredValue, std::size(kRecentColumns)> values;
};

// The figures of the viewer's rows in the rowid ranges one thread read, on
// cache lines of their own: the parts of a pass lie side by side, each
// written by its own thread.
struct alignas(64) ProfileFigures {
  std::int64_t events = 0;
  Sum likes;
  Sum gifts;
  Sum coins;
  std::int64_t comments = 0;
  std::int64_t follows = 0;
  std::int64_t shares = 0;
  std::map<std::string, std::int64_t, std::less<>> dates;
  std::int64_t null_dates = 0;
  std::optional<std::string> first_ts;
  std::optional<std::string> last_ts;
  std::map<std::string, GiftFigures, std::less<>> gift_figures;
  // The last rows read, at most kRecentListed: a ring whose oldest row is at
  // recent_next once it is full.
  std::vector<RecentRow> recent;
  std::size_t recent_next = 0;

  // The last rows in the order read.
  std::vector<const RecentRow*> latest() const {
    std::vector<const RecentRow*> rows;
    for (std::size_t i = 0; i < recent.size(); ++i)
      rows.push_back(&recent[(recent_next + i) % recent.size()]);
    return rows;
  }
};

template <typename Row>
void add_row(const Row& row, ProfileFigures& f) {
  // The latest rows by id are the last ones read only when id is the rowid.
  if (row.type(kId) != SQLITE_INTEGER || row.integer(kId) != row.integer(kRowid)) {
    throw CannotVouch{};
  }
  ++f.events;
  const std::optional<std::string_view> kind =
      row.type(kKind) == SQLITE_TEXT ? std::optional(row.text(kKind)) : std::nullopt;
  if (kind == "like") {
    if (const auto count = row.whole_or_null(kCount)) f.likes.add(*count);
  } else if (kind == "comment") {
    ++f.comments;
  } else if (kind == "gift") {
    const std::int64_t count = row.whole_or_null(kCount).value_or(1);
    const std::optional<std::int64_t> coins = row.whole_or_null(kCoins);
    f.gifts.add(count);
    if (coins) f.coins.add(*coins);
    if (const auto gift = row.text_or_null(kGift)) {
      auto found = f.gift_figures.find(*gift);
      if (found == f.gift_figures.end()) found = f.gift_figures.emplace(*gift, GiftFigures{}).first;
      found->second.count.add(count);
      if (coins) found->second.coins.add(*coins);
    }
  } else if (kind == "follow") {
    ++f.follows;
  } else if (kind == "share") {
    ++f.shares;
  }
  if (const auto date = row.text_or_null(kDate)) {
    auto found = f.dates.find(*date);
    if (found == f.dates.end()) found = f.dates.emplace(*date, 0).first;
    ++found->second;
  } else {
    ++f.null_dates;
  }
  if (const auto ts = row.text_or_null(kTs)) {
    if (!f.first_ts || *ts < *f.first_ts) f.first_ts = std::string(*ts);
    if (!f.last_ts || *ts > *f.last_ts) f.last_ts = std::string(*ts);
  }
  RecentRow* recent = nullptr;
  if (f.recent.size() < kRecentListed) {
    if (f.recent.empty()) f.recent.reserve(kRecentListed);
    recent = &f.recent.emplace_back();
  } else {
    // Over the oldest.
    recent = &f.recent[f.recent_next];
    f.recent_next = (f.recent_next + 1) % kRecentListed;
  }
  recent->rowid = row.integer(kRowid);
  for (std::size_t i = 0; i < std::size(kRecentColumns); ++i) {
    if (row.type(kRecentColumns[i]) == SQLITE_BLOB) throw CannotVouch{};
    row.store(kRecentColumns[i], recent->values[i]);
  }
}

void scan(EventDatabase& db, const std::string& viewer, RangeQueue& ranges,
          ProfileFigures& figures) {
  auto add = [&figures](sqlite3_value** values) {
    add_row(single_pass::RowValues(values), figures);
  };
  while (const RowidRange* range = ranges.next()) {
    std::vector<Json> params = {viewer};
    for (Json& bound : range->params()) params.push_back(std::move(bound));
    single_pass::for_each_row(db, kPassFunction, kColumns,
                              std::string("SELECT ") + kPassFunction + "(" + range->rowid +
                                  ", id, ts, kind, gift, coins, count, message, date, account) "
                                  "FROM events WHERE viewer = ? AND " +
                                  range->condition(),
                              params, add);
  }
}

// Where the profile finds its columns, and the viewer's, in a record.
struct ProfileLayouts {
  RecordLayout viewer;
  RecordLayout row;
};

// The same, from the pages of `events` (`records`, on the range's
// connection): a row's viewer is read first, the rest of a row of `viewer`
// only.
void scan(TableRecords& records, const ProfileLayouts& layouts, const std::string& viewer,
          RangeQueue& ranges, ProfileFigures& figures) {
  struct Visitor : CellVisitor {
    Visitor(const ProfileLayouts& columns, const std::string& name, ProfileFigures& into)
        : layouts(columns), viewer(name), figures(into) {}
    void visit(const Cell& cell) override {
      // `viewer = ?` with a text parameter, for a column that converts
      // nothing (TEXT or BLOB affinity) and compares bytes: TEXT of the
      // same bytes only.
      cell.read(record, layouts.viewer);
      if (record.type(0) != SQLITE_TEXT || record.text(0) != viewer) return;
      cell.read(record, layouts.row);
      add_row(record, figures);
    }
    const ProfileLayouts& layouts;
    const std::string& viewer;
    ProfileFigures& figures;
    Record record;
  } visitor(layouts, viewer, figures);
  while (const RowidRange* range = ranges.next()) records.read(range->first, range->last, visitor);
}

std::optional<ProfileLayouts> profile_layouts(const TableRecords& records) {
  const std::optional<Affinity> viewer = records.affinity("viewer");
  if (viewer != Affinity::kText && viewer != Affinity::kBlob) return std::nullopt;
  std::optional<RecordLayout> viewer_layout = records.layout({"viewer"});
  std::optional<RecordLayout> row_layout = records.layout(kRecordColumns);
  if (!viewer_layout || !row_layout) return std::nullopt;
  return ProfileLayouts{std::move(*viewer_layout), std::move(*row_layout)};
}

void merge(ProfileFigures& whole, const ProfileFigures& part) {
  whole.events += part.events;
  whole.likes.merge(part.likes);
  whole.gifts.merge(part.gifts);
  whole.coins.merge(part.coins);
  whole.comments += part.comments;
  whole.follows += part.follows;
  whole.shares += part.shares;
  for (const auto& [date, count] : part.dates) whole.dates[date] += count;
  whole.null_dates += part.null_dates;
  if (part.first_ts && (!whole.first_ts || *part.first_ts < *whole.first_ts))
    whole.first_ts = part.first_ts;
  if (part.last_ts && (!whole.last_ts || *part.last_ts > *whole.last_ts))
    whole.last_ts = part.last_ts;
  for (const auto& [gift, figures] : part.gift_figures) {
    GiftFigures& to = whole.gift_figures[gift];
    to.count.merge(figures.count);
    to.coins.merge(figures.coins);
  }
  if (part.recent.empty()) return;
  // The parts' ranges interleave: the latest rows of both, by rowid.
  const std::vector<const RecentRow*> ours = whole.latest();
  const std::vector<const RecentRow*> theirs = part.latest();
  std::vector<const RecentRow*> latest;
  std::merge(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(latest),
             [](const RecentRow* a, const RecentRow* b) { return a->rowid < b->rowid; });
  if (latest.size() > kRecentListed)
    latest.erase(latest.begin(), latest.end() - static_cast<std::ptrdiff_t>(kRecentListed));
  std::vector<RecentRow> recent;
  for (const RecentRow* row : latest) recent.push_back(*row);
  whole.recent = std::move(recent);
  whole.recent_next = 0;
}

// COALESCE(SUM(...), 0) as a number.
std::int64_t or_zero(const Sum& sum) { return sum.any ? sum.total() : 0; }

Json text_or_null_json(const std::optional<std::string>& text, std::string_view column) {
  return text ? text_value(*text, column) : Json(nullptr);
}

void fill(const ProfileFigures& f, Json& profile) {
  profile["found"] = true;
  const std::vector<const RecentRow*> latest = f.latest();
  profile["summary"] = {{"events", f.events},
                        {"likes", f.likes.or_zero()},
                        {"comments", f.comments},
                        {"gifts", f.gifts.or_zero()},
                        {"coins", f.coins.or_zero()},
                        {"follows", f.follows},
                        {"shares", f.shares},
                        {"days", static_cast<std::int64_t>(f.dates.size())},
                        {"first", text_or_null_json(f.first_ts, "MIN(ts)")},
                        {"last", text_or_null_json(f.last_ts, "MAX(ts)")},
                        {"account", latest.back()->values.back().json("account")}};

  std::vector<std::pair<const std::string*, const GiftFigures*>> gifts;
  for (const auto& [name, figures] : f.gift_figures) gifts.emplace_back(&name, &figures);
  const std::size_t listed = std::min(kGiftsListed, gifts.size());
  std::partial_sort(gifts.begin(), gifts.begin() + static_cast<std::ptrdiff_t>(listed), gifts.end(),
                    [](const auto& a, const auto& b) {
                      return or_zero(a.second->coins) > or_zero(b.second->coins);
                    });
  Json gift_list = Json::array();
  for (std::size_t i = 0; i < listed; ++i) {
    gift_list.push_back({{"name", text_value(*gifts[i].first, "gift")},
                         {"count", gifts[i].second->count.value()},
                         {"coins", gifts[i].second->coins.or_zero()}});
  }
  profile["gifts"] = std::move(gift_list);

  Json days = Json::array();
  for (auto day = f.dates.rbegin(); day != f.dates.rend() && days.size() < kDaysListed; ++day)
    days.push_back({{"d", text_value(day->first, "date")}, {"v", day->second}});
  if (f.null_dates > 0 && days.size() < kDaysListed)
    days.push_back({{"d", nullptr}, {"v", f.null_dates}});
  profile["days"] = std::move(days);

  Json recent = Json::array();
  for (auto row = latest.rbegin(); row != latest.rend(); ++row) {
    Json element = Json::object();
    for (std::size_t i = 0; i < std::size(kRecentNames); ++i)
      element[kRecentNames[i]] = (*row)->values[i].json(kRecentNames[i]);
    recent.push_back(std::move(element));
  }
  profile["recent"] = std::move(recent);
}

}  // namespace

bool fill_profile_by_pass(EventDatabase& db, const std::string& viewer, std::size_t threads,
                          bool from_pages, Json& profile, ReadWay& way) {
  ProfileFigures figures;
  try {
    if (db.one("PRAGMA encoding") != "UTF-8") return false;
    if (db.declares_collation("events")) return false;
    // Through SQLite alone, the table is read whole: no ranges to cut.
    const std::vector<RowidRange> ranges = rowid_ranges(db, "events", from_pages ? threads : 1);
    if (ranges[0].rowid.empty()) return false;
    // Read from the pages of `events` where they can be.
    const std::optional<TableRecords> records =
        from_pages ? TableRecords::open(db, "events") : std::nullopt;
    std::vector<ProfileFigures> parts = read_parts<ProfileFigures>(
        db, ranges, threads, records, records ? profile_layouts(*records) : std::nullopt,
        [&viewer](TableRecords& reader, const ProfileLayouts& layouts, RangeQueue& queue,
                  ProfileFigures& part) { scan(reader, layouts, viewer, queue, part); },
        [&viewer](EventDatabase& connection, RangeQueue& queue, ProfileFigures& part) {
          scan(connection, viewer, queue, part);
        },
        way);
    figures = std::move(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) merge(figures, parts[i]);
  } catch (const CannotVouch&) {
    return false;
  } catch (const DatabaseError& failure) {
    if (failure.is_statement_error()) return false;
    throw;
  }
  if (figures.events > 0) fill(figures, profile);
  return true;
}

}  // namespace launcher
