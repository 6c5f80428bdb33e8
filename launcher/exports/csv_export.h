// The exports the page asks for by name: a table of the live bot's event
// database written as a CSV file under WORKDIR/exports, and the message the
// page shows with the file's whole path. The file never leaves the machine:
// the page is told where it is, not sent its content.
//
// Safe from any thread; concurrent exports share nothing and write
// separate files.
#ifndef LAUNCHER_EXPORTS_CSV_EXPORT_H_
#define LAUNCHER_EXPORTS_CSV_EXPORT_H_

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

struct CsvExport {
  bool ok = false;
  std::string msg;                  // for the message line
  std::optional<std::string> path;  // the file's whole path, once written
};

// `what` names the table: "lives" (every live), "gifters" (every viewer who
// gave a gift, with their VIP total) or "viewer" (the gifts of the viewer
// `name`, trimmed and compared exactly, as the profile does). Reads the
// database in one committed state and writes nothing beside it; `now` dates
// the file's name. Never throws: an unknown table, a missing or unreadable
// database, no row to export or a file that cannot be written is a refusal
// with its reason.
CsvExport export_csv(const std::filesystem::path& workdir, std::string_view what,
                     std::string_view name, std::time_t now);

}  // namespace launcher

#endif  // LAUNCHER_EXPORTS_CSV_EXPORT_H_
