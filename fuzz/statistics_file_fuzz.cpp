// The statistics over an arbitrary file, read through its pages and through
// SQLite's own statements. On a file whose quick check passes, the report
// and a profile are the same both ways, figure for figure. On a damaged
// one, the pages' answer is the statements' or carries an error: never
// other figures told as the whole.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/analytics/analysis_report.h"
#include "launcher/analytics/figures_difference.h"
#include "launcher/analytics/viewer_profile.h"

using namespace launcher;

namespace {

// One folder for the process; the input's file is removed after each run.
const std::filesystem::path& folder() {
  static const std::filesystem::path made = [] {
    std::string name = (std::filesystem::temp_directory_path() / "statistics-fuzz-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) std::abort();
    return std::filesystem::path(name);
  }();
  return made;
}

// Whether SQLite finds the file sound; read as immutable, so that nothing
// is written beside it.
bool passes_quick_check(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  const std::string uri = "file:" + file.string() + "?immutable=1";
  bool sound = false;
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW) {
      const auto* result = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
      sound =
          result != nullptr && std::string(result) == "ok" && sqlite3_step(check) == SQLITE_DONE;
    }
    sqlite3_finalize(check);
  }
  sqlite3_close(db);
  return sound;
}

void disagree(const char* what, bool sound, const std::string& difference, ReadWay way,
              const Json& got) {
  std::fprintf(stderr,
               "%s through the pages differs from the statements on a %s file: %s\n"
               "read by: %s\n%s\n",
               what, sound ? "sound" : "damaged", difference.c_str(), name_of(way),
               got.dump().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = folder() / EVENT_DATABASE_FILE;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const bool sound = passes_quick_check(file);

  // On a damaged file, the statements may meet damage the pass reads past
  // (a statement reads more columns than the pass); the pass's own rows
  // read through SQLite are then its reference. Where the pass gave way to
  // SQLite's own reading, its answer is that reading's by definition: on
  // some damaged files SQLite reads bytes past a page, and its answer then
  // changes from one connection to the next.
  ReadWay way = ReadWay::none;
  const Json report = analyse(folder(), ReportMethod::single_pass, kBusyTime, 2, &way);
  const Json statements = analyse(folder(), ReportMethod::statements);
  std::string difference = report_difference(report, statements);
  if (sound && difference.empty()) {
    difference = report_difference(analyse(folder(), ReportMethod::row_function), statements);
  } else if (!sound && way != ReadWay::pages) {
    difference.clear();
  } else if (!sound && !difference.empty() && !report.contains("error")) {
    const std::string by_rows =
        report_difference(report, analyse(folder(), ReportMethod::row_function));
    if (by_rows.empty()) difference.clear();
  }
  if (!difference.empty() && (sound || !report.contains("error")))
    disagree("the report", sound, difference, way, report);

  const Json viewer = profile(folder(), "v1", ProfileMethod::single_pass, kBusyTime, 2, &way);
  difference = profile_difference(viewer, profile(folder(), "v1", ProfileMethod::statements));
  if (!sound && (way != ReadWay::pages ||
                 (!difference.empty() && !viewer.contains("error") &&
                  profile_difference(viewer, profile(folder(), "v1", ProfileMethod::row_function))
                      .empty()))) {
    difference.clear();
  }
  if (!difference.empty() && (sound || !viewer.contains("error")))
    disagree("the profile", sound, difference, way, viewer);
  std::filesystem::remove(file);
  return 0;
}
