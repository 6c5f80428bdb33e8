// A table's rows cut into contiguous ranges of rowid, in rowid order, read
// on threads of their own, each through a follower of the request's
// connection, so that every range is read from the same state of the file.
// A pass cuts several ranges per thread, shorter and shorter, and hands
// each out to the first thread free to read it: a thread on a faster or
// less busy core reads more of them, and the pass ends when the table is
// read, not when the slowest core has read its share.
//
// Called on the thread that owns the request's connection; RangeQueue on
// any thread.
#ifndef LAUNCHER_SQLITE_READING_ROWID_RANGES_H_
#define LAUNCHER_SQLITE_READING_ROWID_RANGES_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/sqlite_reading/event_database.h"
#include "launcher/sqlite_reading/read_way.h"
#include "launcher/sqlite_reading/table_records.h"

namespace launcher {

struct RowidRange {
  // The name under which the table's rowid is read; empty for the whole
  // table in one range, when it has no rowid to cut by.
  std::string rowid;
  std::int64_t first = 0;
  std::int64_t last = 0;

  // Every rowid there can be, read by the name `rowid`.
  static RowidRange all_of(std::string rowid);
  // Whether the range is the whole table.
  bool whole() const;
  // "rowid BETWEEN ? AND ?" with its parameters, or "1" for the whole table.
  std::string condition() const;
  std::vector<Json> params() const;
};

// The number of threads a read uses when asked for `requested` (0: one per
// core of the machine, at most 8).
std::size_t reading_threads(std::size_t requested);

// The shortest range of a pass on several threads spans 1/kShortestShare of
// a thread's share of the rowids.
inline constexpr std::size_t kShortestShare = 64;

// `table` cut into ranges of rowid for a pass on reading_threads(requested)
// threads, together every rowid there can be: one when a single thread
// reads; else each range takes half a thread's share of the rowids still
// left between the table's smallest and largest, down to the shortest (and,
// with `requested` 0, to no fewer than 5,000 rowids), so that the first
// ranges are long and the last short, and threads end close together. The
// whole table in one range when it is empty, its ends cannot be found, or
// it has no rowid to cut by. Throws DatabaseError.
std::vector<RowidRange> rowid_ranges(EventDatabase& db, std::string_view table,
                                     std::size_t requested);

// Hands a pass's ranges out one at a time, in rowid order, to whichever
// thread asks first: the ranges of each thread come in ascending order.
class RangeQueue {
 public:
  explicit RangeQueue(const std::vector<RowidRange>& ranges) : ranges_(ranges) {}

  // The next range to read; null once every range is handed out, or once
  // the pass is closed.
  const RowidRange* next() {
    const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    return i < ranges_.size() ? &ranges_[i] : nullptr;
  }
  // A part of the pass failed: the others stop after their current range.
  void close() { next_.store(ranges_.size(), std::memory_order_relaxed); }

 private:
  const std::vector<RowidRange>& ranges_;
  std::atomic<std::size_t> next_{0};
};

// Runs read(connection, i) for each of `parts`: part 0 on this thread with
// `db`, the others on threads of their own, each with a follower of `db`;
// all on `db` one after the other when `db` cannot share its state. Returns
// once every part has ended, rethrowing the failure of the first part (in
// part order) that failed.
void read_in_parallel(EventDatabase& db, std::size_t parts,
                      const std::function<void(EventDatabase&, std::size_t)>& read);

// Each thread's part of a pass over `ranges`, on reading_threads(threads)
// threads (no more than there are ranges): from_pages(reader, layout, queue,
// part) with a reader of `records` on the thread's connection, when
// `layout` is set. Else, or when the pages turn out unreadable,
// from_statements(connection, queue, part) reads the whole table in one
// part, on `db`, as SQLite's own full reading of it does: no range may rest
// on a tree found damaged. Sets `way` to the way taken. Throws what
// read_in_parallel does.
template <typename Part, typename Layout, typename FromPages, typename FromStatements>
std::vector<Part> read_parts(EventDatabase& db, const std::vector<RowidRange>& ranges,
                             std::size_t threads, const std::optional<TableRecords>& records,
                             const std::optional<Layout>& layout, FromPages from_pages,
                             FromStatements from_statements, ReadWay& way) {
  if (records && layout) {
    const std::size_t count = std::min(reading_threads(threads), ranges.size());
    std::vector<Part> parts(count);
    try {
      RangeQueue queue(ranges);
      read_in_parallel(db, count, [&](EventDatabase& connection, std::size_t i) {
        try {
          TableRecords reader = records->on(connection);
          from_pages(reader, *layout, queue, parts[i]);
        } catch (...) {
          queue.close();
          throw;
        }
      });
      way = ReadWay::pages;
      return parts;
    } catch (const UnreadablePages&) {
    }
  }
  const std::vector<RowidRange> whole = {RowidRange::all_of(ranges.at(0).rowid)};
  RangeQueue queue(whole);
  std::vector<Part> parts(1);
  // On a connection of its own, reading the same state, where one can be
  // had: what a damaged tree's earlier reads left in this connection's
  // cache then has no part in what SQLite reads.
  std::optional<EventDatabase> fresh = db.follower();
  from_statements(fresh ? *fresh : db, queue, parts[0]);
  way = ReadWay::row_function;
  return parts;
}

}  // namespace launcher

#endif  // LAUNCHER_SQLITE_READING_ROWID_RANGES_H_
