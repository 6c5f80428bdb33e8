#include "launcher/sqlite_reading/rowid_ranges.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

#include "launcher/sqlite_reading/heap_padding.h"

namespace launcher {

namespace {

constexpr std::size_t kMostThreads = 8;
constexpr std::uint64_t kFewestRowidsPerRange = 5000;

// The first of SQLite's names for the rowid that no column of `table`
// takes for itself, or "" when every one is taken.
std::string rowid_name(EventDatabase& db, std::string_view table) {
  const std::vector<Row> columns =
      db.rows("SELECT lower(name) FROM pragma_table_info(?)", {std::string(table)});
  for (const char* name : {"rowid", "_rowid_", "oid"}) {
    const bool taken = std::any_of(columns.begin(), columns.end(),
                                   [&](const Row& column) { return column[0] == name; });
    if (!taken) return name;
  }
  return "";
}

}  // namespace

bool RowidRange::whole() const {
  return rowid.empty() || (first == std::numeric_limits<std::int64_t>::min() &&
                           last == std::numeric_limits<std::int64_t>::max());
}

std::string RowidRange::condition() const { return whole() ? "1" : rowid + " BETWEEN ? AND ?"; }

std::vector<Json> RowidRange::params() const {
  if (whole()) return {};
  return {first, last};
}

RowidRange RowidRange::all_of(std::string rowid) {
  return RowidRange{std::move(rowid), std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max()};
}

std::size_t reading_threads(std::size_t requested) {
  if (requested > 0) return requested;
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, kMostThreads);
}

std::vector<RowidRange> rowid_ranges(EventDatabase& db, std::string_view table,
                                     std::size_t requested) {
  const std::size_t threads = reading_threads(requested);
  std::string rowid;
  Row bounds;
  try {
    rowid = rowid_name(db, table);
    if (rowid.empty()) return {RowidRange{}};
    if (threads == 1) return {RowidRange::all_of(rowid)};
    // `table` is one of ours, never outside input.
    // Two subqueries: each finds its end of the rowid tree without a scan.
    const std::string from = " FROM " + std::string(table);
    bounds = db.rows("SELECT (SELECT MIN(" + rowid + ")" + from + "), (SELECT MAX(" + rowid + ")" +
                     from + ")")
                 .at(0);
  } catch (const DatabaseError& failure) {
    // A table without rowid: read whole. A tree whose ends cannot be found:
    // read whole too, by a reading that meets the damage where SQLite's own
    // does. A lock is the caller's failure.
    if (failure.is_statement_error()) return {RowidRange{}};
    if ((failure.code() & 0xFF) != SQLITE_CORRUPT) throw;
    return {RowidRange::all_of(rowid)};
  }
  if (!bounds[0].is_number_integer() || !bounds[1].is_number_integer()) {
    return {RowidRange::all_of(rowid)};
  }
  // The ends found only place the cuts: the first range starts at the
  // smallest rowid there can be and the last ends at the largest, so that a
  // row the ends missed (in a damaged tree) is still in a range.
  const auto low = static_cast<std::uint64_t>(bounds[0].get<std::int64_t>());
  const auto high = static_cast<std::uint64_t>(bounds[1].get<std::int64_t>());
  // Counted without overflow: rowids `first` to `high` are left + 1.
  std::uint64_t first = low;
  std::uint64_t left = high - low;
  std::uint64_t shortest = std::max<std::uint64_t>(1, left / (threads * kShortestShare));
  if (requested == 0) shortest = std::max(shortest, kFewestRowidsPerRange);
  std::vector<RowidRange> ranges;
  const auto add = [&](std::uint64_t last) {
    ranges.push_back(
        RowidRange{rowid, static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)});
  };
  for (;;) {
    const std::uint64_t span = std::max(shortest, left / (2 * threads));
    if (span > left) break;
    add(first + span - 1);
    first += span;
    left -= span;
  }
  add(high);
  ranges.front().first = std::numeric_limits<std::int64_t>::min();
  ranges.back().last = std::numeric_limits<std::int64_t>::max();
  return ranges;
}

void read_in_parallel(EventDatabase& db, std::size_t parts,
                      const std::function<void(EventDatabase&, std::size_t)>& read) {
  std::vector<EventDatabase> followers;
  for (std::size_t i = 1; i < parts; ++i) {
    std::optional<EventDatabase> follower = db.follower();
    if (!follower) {
      followers.clear();
      break;
    }
    followers.push_back(std::move(*follower));
  }
  std::vector<std::exception_ptr> failures(parts);
  const auto run = [&](EventDatabase& connection, std::size_t i) {
    try {
      read(connection, i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  if (parts > 0 && followers.size() + 1 == parts) {
    pad_heap_growth();
    std::vector<std::thread> threads;
    struct JoinAll {
      std::vector<std::thread>& threads;
      ~JoinAll() {
        for (std::thread& thread : threads) thread.join();
      }
    } join_all{threads};
    for (std::size_t i = 1; i < parts; ++i) {
      threads.emplace_back(run, std::ref(followers[i - 1]), i);
    }
    run(db, 0);
  } else {
    for (std::size_t i = 0; i < parts; ++i) run(db, i);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace launcher
