/*
 * Walks the header's list item by item until one equals the current tag.
 */
#include "launcher/http/entity_tag.h"

#include "launcher/text/ascii.h"

namespace launcher {

bool if_none_match_covers(std::string_view header, std::string_view tag) {
  if (trim_blanks(header) == "*") return true;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = trim_blanks(header.substr(0, comma));
    // Drops the weak mark, so W/"x" compares as "x"; a lower-case w/ stays and fails.
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (!item.empty() && item == tag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace launcher
