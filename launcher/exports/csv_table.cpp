/*
 * Builds the CSV text in memory. Each value becomes a finished field first, guarded and quoted if
 * it is text, and the fields are then joined into lines. Only strings pass through the formula
 * guard, so a negative number keeps its bare minus sign.
 */
#include "launcher/exports/csv_table.h"

#include <charconv>
#include <stdexcept>

namespace launcher {

namespace {

constexpr std::string_view kSeparator = ";";
constexpr std::string_view kLineEnd = "\r\n";

// The first characters with which a spreadsheet reads a cell as a formula
// (or, for a tab and a carriage return, hides one behind them).
bool starts_like_formula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

std::string real_field(double value) {
  // The shortest form of a double takes at most 24 characters, so 32 are enough. std::to_chars
  // ignores the locale, so the decimal sign is a point until it is replaced below.
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) throw std::invalid_argument("number without a field form");
  std::string text(buffer, end);
  // The French spreadsheet reads "12.5" as a text or a date, "12,5" as a number.
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}

// Joins the fields as they are; they must be guarded and quoted already, or a ";" inside one would
// split it.
void append_line(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += fields[i];
  }
  out += kLineEnd;
}

}  // namespace

std::string csv_text_field(std::string_view text) {
  std::string field;
  // The guard goes in before quoting, so it ends up inside the quotes: "=a;b" becomes "'=a;b" and
  // is then quoted whole. A guarded text without special characters is returned unquoted.
  if (starts_like_formula(text)) field += '\'';
  field += text;
  if (field.find_first_of(";\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string csv_field(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return {};
    case Json::value_t::string:
      return csv_text_field(value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return real_field(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    // Arrays and objects land here; the exception abandons the whole table instead of leaving a
    // hole in a line.
    default:
      throw std::invalid_argument("value without a field form");
  }
}

std::string csv_table(const std::vector<std::string>& header,
                      const std::vector<std::vector<Json>>& rows) {
  std::string out(kUtf8ByteOrderMark);
  std::vector<std::string> fields;
  for (const std::string& name : header) fields.push_back(csv_text_field(name));
  append_line(out, fields);
  for (const std::vector<Json>& row : rows) {
    fields.clear();
    // Row lengths are not compared with the header, so the caller must supply matching columns.
    for (const Json& value : row) fields.push_back(csv_field(value));
    append_line(out, fields);
  }
  return out;
}

}  // namespace launcher
