/*
 * Finding and rewriting the agreement in text is kept apart from the disk: three functions work on
 * string views alone, and the two that touch files throw through fail. A survival start runs the
 * copy before launching; the output reader hands lines to the refusal test and the address search;
 * accepting the notice rewrites the file, then starts again. No state is kept between calls.
 */
#include "launcher/supervise/eula_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "launcher/launch/game_server_launch.h"
#include "launcher/supervise/survie_folder.h"
#include "launcher/text/system_text.h"
#include "launcher/text/utf8.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::error_code& ec, const fs::path& path) {
  throw std::runtime_error(error_text(ec) + ": " + path_utf8(path));
}

bool is_eula_property(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  // The whole trimmed key must match, case included, so "eula2=false" and "my_eula=false" are
  // other properties.
  return trim_white_space(line.substr(0, equals)) == "eula";
}

}  // namespace

bool copy_eula_into_survie(const fs::path& workdir) {
  const fs::path source = workdir / EULA_FILE;
  const fs::path target = workdir / SURVIE_DIR_NAME / EULA_FILE;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as an entry and blocks
  // the copy.
  if (fs::exists(fs::symlink_status(target, ec))) return false;
  if (!fs::is_regular_file(source, ec)) return false;
  fs::copy_file(source, target, fs::copy_options::none, ec);
  if (ec) fail(ec, target);
  return true;
}

bool is_eula_refusal_line(std::string_view line) {
  return line.find("agree to the EULA") != std::string_view::npos;
}

std::optional<std::string> first_address(std::string_view text) {
  for (std::size_t at = text.find("http"); at != std::string_view::npos;
       at = text.find("http", at + 1)) {
    const std::string_view rest = text.substr(at);
    if (!rest.starts_with("http://") && !rest.starts_with("https://")) continue;
    std::size_t end = 0;
    // Without the unsigned cast, bytes above 0x7F could compare as negative and cut a UTF-8
    // address short.
    while (end < rest.size() && static_cast<unsigned char>(rest[end]) > ' ' &&
           std::string_view("()<>\"'").find(rest[end]) == std::string_view::npos) {
      ++end;
    }
    return std::string(rest.substr(0, end));
  }
  return std::nullopt;
}

std::string agreed_eula_text(std::string_view text, std::string_view separator) {
  std::string out;
  bool agreed = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    std::size_t next = end;
    // CR LF counts as one break: in "a\r\nb", end is 1 and next is 3.
    if (next < text.size()) next += text.substr(next, 2) == "\r\n" ? 2 : 1;
    const std::string_view line = text.substr(pos, end - pos);
    const bool comment = trim_white_space(line).starts_with("#");
    if (!comment && is_eula_property(line)) {
      out += "eula=true";
      agreed = true;
    } else {
      out += line;
    }
    out += text.substr(end, next - end);
    pos = next;
  }
  if (!agreed) {
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += separator;
    out += "eula=true";
    out += separator;
  }
  return out;
}

void agree_to_eula(const fs::path& folder) {
  const fs::path file = folder / EULA_FILE;
  std::string text;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail(std::make_error_code(std::errc::permission_denied), file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The new text must be complete before the next open, which truncates the file.
  const std::string agreed = agreed_eula_text(text, kLineSeparator);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << agreed;
  // Flushing brings buffered write errors out before the check below; the destructor would swallow
  // them.
  out.flush();
  if (!out) fail(std::make_error_code(std::errc::io_error), file);
}

}  // namespace launcher
