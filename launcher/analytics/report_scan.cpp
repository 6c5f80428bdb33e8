/*
 * Feeds rows of `events` into one part's figures by either of two routes: an aggregate function
 * called from SQL, or records read from the table's pages. Both take ranges from the queue until
 * next() gives null and hand each row to Figures::add. On either route follow() comes before the
 * first row and end_part() after the last.
 */
#include "launcher/analytics/report_scan.h"

#include <string>
#include <string_view>

#include "launcher/sqlite_reading/record.h"
#include "launcher/sqlite_reading/row_function.h"

namespace launcher::single_pass {

namespace {

constexpr const char* kPassFunction = "launcher_report_pass";

}  // namespace

void scan(EventDatabase& db, RangeQueue& ranges, const std::vector<std::int64_t>& lives,
          Figures& figures) {
  figures.follow(lives);
  auto add = [&figures](sqlite3_value** values) { figures.add(RowValues(values)); };
  const std::string select = std::string("SELECT ") + kPassFunction + "(" +
                             kReportColumns.arguments() + ") FROM events WHERE ";
  while (const RowidRange* range = ranges.next()) {
    for_each_row(db, kPassFunction, kReportColumns.size(), select + range->condition(),
                 range->params(), add);
  }
  figures.end_part();
}

void scan(TableRecords& records, const RecordLayout& layout, RangeQueue& ranges,
          const std::vector<std::int64_t>& lives, Figures& figures) {
  figures.follow(lives);
  struct Visitor : CellVisitor {
    Visitor(Figures& into, const RecordLayout& columns) : figures(into), layout(columns) {}
    void visit(const Cell& cell) override {
      cell.read(record, layout);
      figures.add(record);
    }
    Figures& figures;
    const RecordLayout& layout;
    Record record;
  } visitor(figures, layout);
  while (const RowidRange* range = ranges.next()) records.read(range->first, range->last, visitor);
  figures.end_part();
}

// Built from the same kReportColumns as the SQL route's arguments, so both routes hand the figures
// the same columns.
std::optional<RecordLayout> record_layout(const TableRecords& records) {
  return records.layout(kReportColumns.names());
}

}  // namespace launcher::single_pass
