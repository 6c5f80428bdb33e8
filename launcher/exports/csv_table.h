// A table as CSV that a spreadsheet set up for French opens by double-click:
// UTF-8 with a byte-order mark, ";" between fields, CRLF line ends, a field
// quoted (its quotes doubled) where it holds ";", a quote or a line end, and
// decimal commas. Texts come from viewers, so one that a spreadsheet would
// take for a formula starts with "'"; numbers are the panel's own and stay
// numbers, negative ones included.
//
// Pure functions; safe from any thread.
#ifndef LAUNCHER_EXPORTS_CSV_TABLE_H_
#define LAUNCHER_EXPORTS_CSV_TABLE_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// One field: null as nothing, a string as guarded and quoted text, a whole
// number in plain decimal, a real in its shortest round-trip form with a
// decimal comma, a boolean as 1 or 0. Arrays and objects have no field form:
// std::invalid_argument.
std::string csv_field(const Json& value);

// The text of a string field, guarded and quoted as needed.
std::string csv_text_field(std::string_view text);

// The whole file: the byte-order mark, the header line, then one line per
// row, every line ended by CRLF.
std::string csv_table(const std::vector<std::string>& header,
                      const std::vector<std::vector<Json>>& rows);

}  // namespace launcher

#endif  // LAUNCHER_EXPORTS_CSV_TABLE_H_
