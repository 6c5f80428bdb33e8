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

#include "launcher/analytics/attended_lives.h"
#include "launcher/analytics/gift_figures.h"
#include "launcher/analytics/kind_counts.h"
#include "launcher/analytics/pass_columns.h"
#include "launcher/analytics/pass_values.h"
#include "launcher/analytics/row_history.h"
#include "launcher/analytics/time_counts.h"
#include "launcher/sqlite_reading/record.h"
#include "launcher/sqlite_reading/row_function.h"
#include "launcher/sqlite_reading/rowid_ranges.h"
#include "launcher/sqlite_reading/table_records.h"

namespace launcher {

namespace {

using single_pass::CannotVouch;

constexpr std::size_t kGiftsListed = 20;
constexpr std::size_t kRecentListed = 60;

constexpr const char* kPassFunction = "launcher_profile_pass";
// The columns the pass reads, in the statement and from the pages alike.
constexpr single_pass::ColumnList<11> kColumns{{TableRecords::kRowid, "id", "ts", "kind", "gift",
                                                "coins", "count", "message", "date", "account",
                                                "live_id"}};
constexpr int kRowid = kColumns[TableRecords::kRowid];
constexpr int kId = kColumns["id"];
constexpr int kTs = kColumns["ts"];
constexpr int kKind = kColumns["kind"];
constexpr int kGift = kColumns["gift"];
constexpr int kCoins = kColumns["coins"];
constexpr int kCount = kColumns["count"];
constexpr int kDate = kColumns["date"];
constexpr int kLiveId = kColumns["live_id"];
// The columns of a latest row, as listed, then the account.
constexpr std::array<int, 7> kRecentColumns = {
    kTs, kKind, kGift, kCoins, kCount, kColumns["message"], kColumns["account"]};
constexpr std::array<const char*, 6> kRecentNames = {"ts",    "kind",  "gift",
                                                     "coins", "count", "message"};

// The figures of the viewer's rows in the rowid ranges one thread read, on
// cache lines of their own: the parts of a pass lie side by side, each
// written by its own thread.
struct alignas(64) ProfileFigures {
  single_pass::KindCounts counts;
  single_pass::GiftTally gifts;
  single_pass::DayCounts days;
  single_pass::TextSpan times;
  single_pass::LatestRows<kRecentListed, kRecentColumns.size()> recent;
  single_pass::AttendedLives lives;

  template <typename Row>
  void add(const Row& row) {
    // The latest rows by id are the last ones read only when id is the rowid.
    if (row.type(kId) != SQLITE_INTEGER || row.integer(kId) != row.integer(kRowid)) {
      throw CannotVouch{};
    }
    const single_pass::Event event = single_pass::Event::of(row, kKind, kCount, kCoins);
    counts.add(event);
    if (event.kind == single_pass::EventKind::gift) gifts.add(row, kGift, event);
    days.add(row, kDate);
    times.add(row, kTs);
    recent.add(row, row.integer(kRowid), kRecentColumns);
    lives.add(row, kLiveId, event);
  }

  void merge(const ProfileFigures& part) {
    counts.merge(part.counts);
    gifts.merge(part.gifts);
    days.merge(part.days);
    times.merge(part.times);
    recent.merge(part.recent);
    lives.merge(part.lives);
  }

  // "found", "summary", "gifts", "days" and "recent", in that order.
  void fill(Json& profile) const {
    profile["found"] = true;
    profile["summary"] = {{"events", counts.events},
                          {"likes", counts.likes.or_zero()},
                          {"comments", counts.comments},
                          {"gifts", counts.gifts.or_zero()},
                          {"coins", counts.coins.or_zero()},
                          {"follows", counts.follows},
                          {"shares", counts.shares},
                          {"days", days.distinct()},
                          {"first", times.first("MIN(ts)")},
                          {"last", times.last("MAX(ts)")},
                          {"account", recent.in_order().back()->values.back().json("account")}};
    profile["gifts"] = gifts.by_coins(kGiftsListed);
    profile["days"] = days.json();
    profile["recent"] = recent.json(kRecentNames);
  }
};

void scan(EventDatabase& db, const std::string& viewer, RangeQueue& ranges,
          ProfileFigures& figures) {
  auto add = [&figures](sqlite3_value** values) { figures.add(RowValues(values)); };
  while (const RowidRange* range = ranges.next()) {
    std::vector<Json> params = {viewer};
    for (Json& bound : range->params()) params.push_back(std::move(bound));
    for_each_row(db, kPassFunction, kColumns.size(),
                 std::string("SELECT ") + kPassFunction + "(" + kColumns.arguments(range->rowid) +
                     ") FROM events WHERE viewer = ? AND " + range->condition(),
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
      figures.add(record);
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
  std::optional<RecordLayout> row_layout = records.layout(kColumns.names());
  if (!viewer_layout || !row_layout) return std::nullopt;
  return ProfileLayouts{std::move(*viewer_layout), std::move(*row_layout)};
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
    for (std::size_t i = 1; i < parts.size(); ++i) figures.merge(parts[i]);
  } catch (const CannotVouch&) {
    return false;
  } catch (const DatabaseError& failure) {
    if (failure.is_statement_error()) return false;
    throw;
  }
  if (figures.counts.events > 0) {
    figures.fill(profile);
    fill_live_history(db, figures.lives.count(), figures.lives.latest(kLivesListed), profile);
  }
  return true;
}

}  // namespace launcher
