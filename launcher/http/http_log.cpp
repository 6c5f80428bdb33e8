/*
 * Escapes text from a client and writes it to standard error as one line, so a line break in it
 * cannot start a second one.
 */
#include "launcher/http/http_log.h"

#include <cstdio>

#include "launcher/text/ascii.h"

namespace launcher {

std::string printable(std::string_view text, std::size_t limit) {
  const bool cut = text.size() > limit;
  // The cut comes before escaping, so the limit counts input bytes and the result can be longer.
  if (cut) text = text.substr(0, limit);
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Doubling keeps a typed \x09 distinct from an escaped tab.
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += hex_digit(byte >> 4);
      out += hex_digit(byte);
    }
  }
  if (cut) out += "...";
  return out;
}

void report_unanswered(std::string_view reason) noexcept {
  try {
    const std::string line = "launcher: request not answered: " + printable(reason, 400) + "\n";
    std::fputs(line.c_str(), stderr);
  } catch (...) {
    // Out of memory: a fixed line all the same.
    std::fputs("launcher: request not answered: out of memory\n", stderr);
  }
  std::fflush(stderr);
}

}  // namespace launcher
