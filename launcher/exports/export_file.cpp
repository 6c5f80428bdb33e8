/*
 * Makes file names out of free text and a time, and writes bytes to a name not yet taken. The
 * numbered names are tried by creating the file, not by looking first, so concurrent writers
 * cannot settle on the same one.
 */
#include "launcher/exports/export_file.h"

#include <stdexcept>
#include <system_error>

#include "launcher/exports/new_file.h"
#include "launcher/text/local_calendar.h"
#include "launcher/text/system_text.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

// Far more than a minute can see; a folder that holds them all has a fault
// that trying on would not mend.
constexpr int kMaxSameName = 999;

// Unlike std::isalnum, independent of the locale and well defined for the bytes of non-ASCII text.
bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string file_name_part(std::string_view text, std::size_t max_length) {
  std::string part;
  bool gap = false;
  for (char c : text) {
    if (!is_ascii_alnum(c)) {
      // A run at the start sets no gap, and one at the end is never written out.
      gap = !part.empty();
      continue;
    }
    // Counts the dash together with its next character, so a cut never leaves a trailing dash.
    if (part.size() + (gap ? 2 : 1) > max_length) break;
    if (gap) part += '-';
    gap = false;
    part += c;
  }
  return part;
}

std::string dated_name(std::string_view stem, std::time_t now) {
  const std::tm local = local_calendar(now);
  char stamp[32];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M", &local);
  return std::string(stem) + "-" + std::string(stamp, length);
}

fs::path write_export_file(const fs::path& workdir, std::string_view name, std::string_view bytes) {
  const fs::path folder = workdir / EXPORTS_DIR;
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (!ec && !fs::is_directory(folder, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) throw std::runtime_error(error_text(ec) + ": " + path_utf8(folder));
  for (int n = 1;; ++n) {
    std::string file_name(name);
    if (n > 1) file_name += "-" + std::to_string(n);
    file_name += ".csv";
    const fs::path file = folder / utf8_path(file_name);
    ec = write_new_file(file, bytes);
    if (!ec) return file;
    // Only a taken name is worth another try; other errors would repeat.
    if (ec != std::errc::file_exists || n == kMaxSameName) {
      throw std::runtime_error(error_text(ec) + ": " + path_utf8(file));
    }
  }
}

}  // namespace launcher
