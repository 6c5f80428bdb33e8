/*
 * Matches an If-None-Match header against one tag, item by item between commas, ignoring a weak
 * prefix in the header.
 */
#include "launcher/host/entity_tag.h"

namespace launcher {

namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool if_none_match_covers(std::string_view header, std::string_view tag) {
  if (trim_blanks(header) == "*") return true;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    // Without a comma, substr takes the whole rest, the last item.
    std::string_view item = trim_blanks(header.substr(0, comma));
    if (item.starts_with("W/")) item.remove_prefix(2);
    // Stray commas leave empty items, which must not match an empty tag.
    if (!item.empty() && item == tag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace launcher
