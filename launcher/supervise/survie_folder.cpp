/*
 * Derives the survival server's properties from the objective server's and writes them into a
 * folder of their own, once. _ensure_survie_server makes the folder, returns early if the target
 * is already there, reads the base, drops its invalid UTF-8 and hands the text to
 * survie_properties. That function works on text alone: it walks the lines from split_lines, swaps
 * in the forced values where a key matches and appends the keys it did not meet. Failures on disk
 * surface as std::runtime_error naming the path.
 */
#include "launcher/supervise/survie_folder.h"

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "launcher/launch/game_server_launch.h"
#include "launcher/text/utf8.h"

namespace launcher {

namespace {

struct Override {
  std::string_view key;
  std::string_view value;
};

// The order here is the order in which missing keys are appended.
constexpr std::array<Override, 3> kSurvieOverrides = {{
    {"level-name", "world"},
    {"gamemode", "survival"},
    {"motd", "SURVIE TALVIK - TIKTOK vers MINECRAFT"},
}};

constexpr std::string_view kProperties = "server.properties";

bool is_line_break(char32_t cp) {
  switch (cp) {
    case '\n': case '\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// Lines of the text; a break at the very end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into the given text, which must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint decoded = decode_utf8_at(text, pos);
    if (!is_line_break(decoded.code_point)) {
      pos += decoded.length;
      continue;
    }
    lines.push_back(text.substr(start, pos - start));
    pos += decoded.length;
    // "\r\n" counts as one break; without this step each such pair would yield an extra empty
    // line.
    if (decoded.code_point == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    start = pos;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A line needs an '=' and must not start with '#' after any white space, Unicode blanks included.
// Anything else is copied through untouched.
bool is_property_line(std::string_view line) {
  if (line.find('=') == std::string_view::npos) return false;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const DecodedCodePoint decoded = decode_utf8_at(line, pos);
    if (!is_white_space(decoded.code_point)) break;
    pos += decoded.length;
  }
  return pos == line.size() || line[pos] != '#';
}

std::string describe(const std::error_code& ec, const std::filesystem::path& path) {
  return ec.message() + ": " + path.string();
}

}  // namespace

std::string survie_properties(std::string_view base, std::string_view separator) {
  std::array<bool, kSurvieOverrides.size()> seen{};
  std::string out;
  const auto add_line = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    out.append(a).append(b).append(c).append(separator);
  };
  for (std::string_view line : split_lines(base)) {
    bool replaced = false;
    if (is_property_line(line)) {
      // The key ends at the first '=' and is compared untrimmed: "motd=a=b" has the key "motd",
      // while "motd =x" has "motd " and matches nothing.
      const std::string_view key = line.substr(0, line.find('='));
      for (std::size_t i = 0; i < kSurvieOverrides.size(); ++i) {
        if (key != kSurvieOverrides[i].key) continue;
        add_line(key, "=", kSurvieOverrides[i].value);
        // A key that occurs twice is replaced both times; the mark only keeps it from being
        // appended at the end.
        seen[i] = replaced = true;
      }
    }
    if (!replaced) add_line(line);
  }
  for (std::size_t i = 0; i < kSurvieOverrides.size(); ++i) {
    if (!seen[i]) add_line(kSurvieOverrides[i].key, "=", kSurvieOverrides[i].value);
  }
  return out;
}

void _ensure_survie_server(const std::filesystem::path& workdir) {
  namespace fs = std::filesystem;
  const fs::path folder = workdir / SURVIE_DIR_NAME;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    // Creation can report false without an error when something already has that name. As it is no
    // folder, that is turned into file_exists and thrown.
    if (!fs::create_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    if (ec) throw std::runtime_error(describe(ec, folder));
  }

  // An entry of that name, even a link, is never written over.
  const fs::path target = folder / kProperties;
  // The status of the entry itself is asked for, so a link whose target is gone still counts as
  // present.
  const fs::file_status target_status = fs::symlink_status(target, ec);
  if (fs::exists(target_status)) return;
  // Plain absence may come with an error code too, and must not stop the first creation.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw std::runtime_error(describe(ec, target));
  }

  std::string base;
  const fs::path source = workdir / kProperties;
  // Without a base file the text stays empty, and the result is just the three forced lines.
  if (fs::exists(source, ec)) {
    std::ifstream in(source, std::ios::binary);
    if (!in) throw std::runtime_error(describe(std::error_code(errno, std::generic_category()), source));
    base.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("read error: " + source.string());
  } else if (ec) {
    throw std::runtime_error(describe(ec, source));
  }

  // The text is complete before the target is opened. A failed read therefore leaves no target
  // behind, which would make the next call return early.
  const std::string text = survie_properties(drop_invalid_utf8(base), kLineSeparator);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(describe(std::error_code(errno, std::generic_category()), target));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a late write failure shows in the stream state tested next.
  out.close();
  if (!out) throw std::runtime_error("write error: " + target.string());
}

}  // namespace launcher
