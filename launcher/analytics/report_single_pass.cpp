#include "launcher/analytics/report_single_pass.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "launcher/analytics/report_figures.h"
#include "launcher/analytics/report_scan.h"
#include "launcher/sqlite_reading/rowid_ranges.h"

namespace launcher {

std::unique_ptr<ReportPass> ReportPass::run(EventDatabase& db, std::size_t threads,
                                            const std::vector<std::int64_t>& lives,
                                            const Beside& beside, bool from_pages) {
  auto figures = std::make_unique<single_pass::Figures>();
  // The members made from the figures, and what failed in making them,
  // passed on by fill().
  Json members = Json::object();
  std::exception_ptr members_failure;
  ReadWay way = ReadWay::none;
  try {
    // Text arrives as stored: its bytes are compared as UTF-8.
    if (db.one("PRAGMA encoding") != "UTF-8") return nullptr;
    if (db.declares_collation("events")) return nullptr;
    // Through SQLite alone, the table is read whole: no ranges to cut.
    const std::vector<RowidRange> ranges = rowid_ranges(db, "events", from_pages ? threads : 1);
    // Read from the pages of `events` where they can be.
    const std::optional<TableRecords> records =
        ranges[0].rowid.empty() || !from_pages ? std::nullopt : TableRecords::open(db, "events");
    std::vector<single_pass::Figures> parts = read_parts<single_pass::Figures>(
        db, ranges, threads, records, records ? single_pass::record_layout(*records) : std::nullopt,
        [&lives](TableRecords& reader, const RecordLayout& layout, RangeQueue& queue,
                 single_pass::Figures& part) {
          single_pass::scan(reader, layout, queue, lives, part);
        },
        [&lives](EventDatabase& connection, RangeQueue& queue, single_pass::Figures& part) {
          single_pass::scan(connection, queue, lives, part);
        },
        way);
    // The merge on this thread, what is beside it on another: the second
    // core is otherwise idle until the report is made.
    const bool in_parallel = beside && parts.size() > 1;
    read_in_parallel(db, in_parallel ? 2 : 1, [&](EventDatabase& connection, std::size_t i) {
      if (i == 1) return beside(connection);
      *figures = std::move(parts[0]);
      for (std::size_t part = 1; part < parts.size(); ++part) {
        figures->merge(std::move(parts[part]));
        parts[part] = {};
      }
      figures->finish();
      try {
        figures->fill(members);
      } catch (...) {
        members_failure = std::current_exception();
      }
    });
    if (beside && !in_parallel) beside(db);
  } catch (const single_pass::CannotVouch&) {
    return nullptr;
  } catch (const DatabaseError& failure) {
    // A statement that cannot run as written (a missing table or column, a
    // value without JSON form): the statements meet it where they would.
    // Anything else (a lock, a damaged file) is the report's error at once:
    // nothing is read twice.
    if (failure.is_statement_error()) return nullptr;
    throw;
  }
  return std::unique_ptr<ReportPass>(
      new ReportPass(std::move(figures), std::move(members), members_failure, way));
}

ReportPass::ReportPass(std::unique_ptr<single_pass::Figures> figures, Json members,
                       std::exception_ptr members_failure, ReadWay way)
    : figures_(std::move(figures)),
      members_(std::move(members)),
      members_failure_(std::move(members_failure)),
      way_(way) {}
ReportPass::~ReportPass() = default;

void ReportPass::fill(Json& report) const {
  for (const auto& [member, value] : members_.items()) report[member] = value;
  if (members_failure_) std::rethrow_exception(members_failure_);
}

Json ReportPass::live(const Row& live) const {
  return figures_->live(live);
}

}  // namespace launcher
