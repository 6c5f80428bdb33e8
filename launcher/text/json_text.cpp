/*
 * Writes Json values as pure ASCII text and parses request text under a depth limit. to_json_text
 * hands the value to append_value, which walks the containers and passes each leaf to
 * append_scalar; strings and object keys go through append_string, floating-point numbers through
 * format_double. A value without a JSON form, binary or non-finite, throws std::domain_error out
 * of the whole call, so no partial text is returned. Reading is separate: parse_request_json lets
 * the library parse and only adds the limit.
 */
#include "launcher/text/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "launcher/text/ascii.h"
#include "launcher/text/utf8.h"

namespace launcher {

namespace {

void append_unicode_escape(std::string& out, char32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex_digit(unit >> shift);
}

void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    DecodedCodePoint decoded = decode_utf8_at(text, pos);
    pos += decoded.length;
    const char32_t cp = decoded.code_point;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // Only printable ASCII is copied. Other control characters, 0x7F and everything beyond are
    // escaped.
    if (cp >= 0x20 && cp <= 0x7E) {
      out += static_cast<char>(cp);
    } else if (cp <= 0xFFFF) {
      append_unicode_escape(out, cp);
    } else {
      // Code points above 0xFFFF need a surrogate pair. For 0x1F600 the offset is 0xF600: its
      // upper bits, 0x3D, give d83d and its low ten bits, 0x200, give de00.
      const char32_t offset = cp - 0x10000;
      append_unicode_escape(out, 0xD800 + (offset >> 10));
      append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
    }
  }
  out += '"';
}

void append_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += format_double(value.get<double>()); return;
    case Json::value_t::null:
    case Json::value_t::discarded: out += "null"; return;
    case Json::value_t::binary: throw std::domain_error("binary value has no JSON form");
    case Json::value_t::object:
    case Json::value_t::array: break;
  }
}

// Depth first with a stack of its own: a value nested a million levels deep
// needs memory, never the thread's stack.
void append_value(std::string& out, const Json& root) {
  // A container that has been opened but not closed, with the next element to write. It points
  // into the root value, which must not change meanwhile.
  struct Open {
    const Json* container;
    Json::const_iterator next;
  };
  std::vector<Open> open;
  const Json* value = &root;
  for (;;) {
    if (value->is_structured()) {
      const bool object = value->is_object();
      out += object ? '{' : '[';
      // An empty container is closed at once and never put on the stack.
      if (value->empty()) {
        out += object ? '}' : ']';
      } else {
        open.push_back({value, value->cbegin()});
      }
    } else {
      append_scalar(out, *value);
    }
    // The next value to write, closing every container that is done.
    for (;;) {
      if (open.empty()) return;
      Open& top = open.back();
      if (top.next == top.container->cend()) {
        out += top.container->is_object() ? '}' : ']';
        open.pop_back();
        continue;
      }
      // Every element but the first is preceded by a comma.
      if (top.next != top.container->cbegin()) out += ", ";
      if (top.container->is_object()) {
        append_string(out, top.next.key());
        out += ": ";
      }
      value = &*top.next;
      // Moving on before the element is written lets the walk resume behind it once a nested
      // container is closed.
      ++top.next;
      break;
    }
  }
}

}  // namespace

// The digits are the shortest that read back as the same value, and the exponent picks the layout.
// 1500 has digits "15" and exponent 3, giving "1500.0"; 0.00012 has exponent -4, giving "0.00012";
// 1e16 becomes "1e+16".
std::string format_double(double value) {
  if (!std::isfinite(value)) throw std::domain_error("non-finite number has no JSON form");

  // Shortest round-trip digits, in scientific form: "-d.ddde+XX".
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = scientific.find('e');
  // The buffer has no terminating zero, so the exponent is copied into a string before atoi reads
  // it.
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  std::string_view mantissa = scientific.substr(0, e);
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }

  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) out += '.' + digits.substr(1);
    const std::string magnitude = std::to_string(std::abs(exponent));
    out += exponent < 0 ? "e-" : "e+";
    // The exponent has at least two digits: 1e-5 is written "1e-05".
    if (magnitude.size() < 2) out += '0';
    return out + magnitude;
  }
  if (exponent < 0) {
    return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  const std::size_t integer_digits = static_cast<std::size_t>(exponent) + 1;
  // All digits lie before the point: zeros fill the missing places, and ".0" keeps the number
  // recognisable as floating-point.
  if (digits.size() <= integer_digits) {
    return out + digits + std::string(integer_digits - digits.size(), '0') + ".0";
  }
  return out + digits.substr(0, integer_digits) + '.' + digits.substr(integer_digits);
}

Json parse_request_json(std::string_view text) {
  // The callback sees each array or object before it opens, with the number
  // of containers around it.
  const Json::parser_callback_t refuse_deep = [](int depth, Json::parse_event_t event, Json&) {
    // The outermost container has depth 0, so exactly kMaxJsonDepth nested levels pass and the
    // next one throws before it is built.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= kMaxJsonDepth) {
      throw std::invalid_argument("JSON nested deeper than " + std::to_string(kMaxJsonDepth) +
                                  " levels");
    }
    return true;
  };
  // Malformed text throws the library's own parse error, a different type from the
  // std::invalid_argument for depth.
  return Json::parse(text, refuse_deep);
}

std::string to_json_text(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace launcher
