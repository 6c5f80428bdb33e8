/*
 * Turns a request target into decoded form fields. The query is split at "&" and "=" first and
 * decoded afterwards, so an encoded separator such as %26 stays part of its value.
 */
#include "launcher/http/form_query.h"

#include "launcher/text/ascii.h"
#include "launcher/text/utf8.h"

namespace launcher {

std::string decode_form_component(std::string_view component) {
  std::string bytes;
  bytes.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < component.size() && hex_value(component[i + 1]) >= 0 &&
               hex_value(component[i + 2]) >= 0) {
      // For %C3 this is 12 * 16 + 3 = 195, the byte 0xC3.
      bytes += static_cast<char>(hex_value(component[i + 1]) * 16 + hex_value(component[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // The repair waits for the whole text, because one character can span several escapes, as in
  // %C3%A9.
  return replace_invalid_utf8(bytes);
}

std::vector<std::pair<std::string, std::string>> decode_form_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    const std::size_t eq = field.find('=');
    // Only the first "=" splits, so "name=a=b" gives "a=b".
    if (eq != std::string_view::npos && eq + 1 < field.size()) {
      fields.emplace_back(decode_form_component(field.substr(0, eq)),
                          decode_form_component(field.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return fields;
}

std::string_view target_query(std::string_view target) {
  const std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

std::string query_name(std::string_view target) {
  for (auto& [key, value] : decode_form_query(target_query(target))) {
    // Moving is fine: the vector is a temporary that only this loop uses.
    if (key == "name") return std::move(value);
  }
  return {};
}

}  // namespace launcher
