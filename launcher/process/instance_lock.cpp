#include "launcher/process/instance_lock.h"

#include <cstdint>

#include "launcher/text/ascii.h"
#include "launcher/text/system_text.h"

namespace launcher {

std::string instance_name(const std::filesystem::path& folder) {
  std::string path = path_utf8(folder.lexically_normal());
#ifdef _WIN32
  for (char& c : path) {
    c = ascii_lower(c);
    if (c == '/') c = '\\';
  }
#endif
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  // FNV-1a: short, and the same in every build.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  std::string name = "launcher-panel-";
  for (int shift = 60; shift >= 0; shift -= 4) name += hex_digit(static_cast<unsigned>(hash >> shift));
  return name;
}

}  // namespace launcher
