// A table's rows cut into contiguous ranges of rowid, in rowid order, each
// read on a thread of its own through a follower of the request's
// connection, so that every range is read from the same state of the file.
//
// Called on the thread that owns the request's connection.
#ifndef LAUNCHER_ANALYTICS_ROWID_RANGES_H_
#define LAUNCHER_ANALYTICS_ROWID_RANGES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/analytics/event_database.h"
#include "launcher/analytics/table_records.h"

namespace launcher {

struct RowidRange {
  // The name under which the table's rowid is read; empty for the whole
  // table in one range.
  std::string rowid;
  std::int64_t first = 0;
  std::int64_t last = 0;

  // "rowid BETWEEN ? AND ?" with its parameters, or "1" for the whole table.
  std::string condition() const;
  std::vector<Json> params() const;
};

// The number of threads a read uses when asked for `requested` (0: one per
// core of the machine, at most 8).
std::size_t reading_threads(std::size_t requested);

// `table` cut into ranges of equal spans of rowid. `requested` 0 takes
// reading_threads(0) ranges but no range below 20,000 rowids; otherwise
// `requested` ranges, fewer when the table spans fewer rowids. One range
// without rowid, of the whole table, when the table is empty or has no
// rowid to cut by. Throws DatabaseError.
std::vector<RowidRange> rowid_ranges(EventDatabase& db, std::string_view table,
                                     std::size_t requested);

// Runs read(connection, i) for each of `parts`: part 0 on this thread with
// `db`, the others on threads of their own, each with a follower of `db`;
// all on `db` one after the other when `db` cannot share its state. Returns
// once every part has ended, rethrowing the failure of the first part (in
// part order) that failed.
void read_in_parallel(EventDatabase& db, std::size_t parts,
                      const std::function<void(EventDatabase&, std::size_t)>& read);

// Each range's part of a pass: from_pages(reader, layout, range, part) with a
// reader of `records` on the range's connection, when `layout` is set; else,
// or when the pages turn out unreadable, from_statements(connection, range,
// part). Throws what read_in_parallel does.
template <typename Part, typename Layout, typename FromPages, typename FromStatements>
std::vector<Part> read_parts(EventDatabase& db, const std::vector<RowidRange>& ranges,
                             const std::optional<TableRecords>& records,
                             const std::optional<Layout>& layout, FromPages from_pages,
                             FromStatements from_statements) {
  std::vector<Part> parts(ranges.size());
  if (records && layout) {
    try {
      read_in_parallel(db, ranges.size(), [&](EventDatabase& connection, std::size_t i) {
        TableRecords reader = records->on(connection);
        from_pages(reader, *layout, ranges[i], parts[i]);
      });
      return parts;
    } catch (const UnreadablePages&) {
      parts = std::vector<Part>(ranges.size());
    }
  }
  read_in_parallel(db, ranges.size(), [&](EventDatabase& connection, std::size_t i) {
    from_statements(connection, ranges[i], parts[i]);
  });
  return parts;
}

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_ROWID_RANGES_H_
