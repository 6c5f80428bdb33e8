/*
 * Turns a table asked for by name into a CSV file. The request is checked first, then the rows are
 * read, rendered as text and written under a dated name. Refusals return early, so nothing is
 * written until there are rows, and exceptions from the later steps become refusals too.
 */
#include "launcher/exports/csv_export.h"

#include <exception>

#include "launcher/analytics/vip_donors.h"
#include "launcher/exports/csv_table.h"
#include "launcher/exports/export_file.h"
#include "launcher/exports/export_tables.h"
#include "launcher/sqlite_reading/event_database.h"
#include "launcher/text/system_text.h"
#include "launcher/text/utf8.h"

namespace launcher {

namespace {

CsvExport refusal(std::string msg) { return {false, std::move(msg), std::nullopt}; }

}  // namespace

CsvExport export_csv(const std::filesystem::path& workdir, std::string_view what,
                     std::string_view name, std::time_t now) {
  const std::string viewer(trim_white_space(name));
  std::string stem;
  if (what == "lives" || what == "gifters") {
    stem = what;
  } else if (what == "viewer") {
    if (viewer.empty()) return refusal("Aucun spectateur a exporter");
    // The viewer's name only as far as it is plain letters and digits.
    const std::string part = file_name_part(viewer);
    // A name such as a lone emoji leaves no usable characters, and the stem is then plain
    // "viewer".
    stem = part.empty() ? "viewer" : "viewer-" + part;
  } else {
    return refusal("Export inconnu");
  }
  try {
    const std::filesystem::path file = workdir / EVENT_DATABASE_FILE;
    if (!exists_or_unknown(file)) return refusal("Base tiktok_events.db absente : rien a exporter");
    // The totals come from the bot's JSON files, not from the database, and are needed for this
    // table alone.
    const VipTotals vip = what == "gifters" ? _vip_totals(workdir) : VipTotals{};
    const ExportTable table = read_one_state(file, kBusyTime, [&](EventDatabase& db) {
      if (what == "lives") return lives_table(db);
      if (what == "gifters") return gifters_table(db, vip);
      return viewer_gifts_table(db, viewer);
    });
    // Checked before writing, so an empty table leaves neither file nor folder.
    if (table.rows.empty()) return refusal("Rien a exporter");
    const std::string path = path_utf8(std::filesystem::absolute(
        write_export_file(workdir, dated_name(stem, now), csv_table(table.header, table.rows))));
    return {true, "Exporte : " + path, path};
  } catch (const std::exception& failure) {
    return refusal(std::string("Export impossible : ") + failure.what());
  }
}

}  // namespace launcher
