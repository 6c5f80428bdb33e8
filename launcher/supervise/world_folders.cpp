#include "launcher/supervise/world_folders.h"

#include <system_error>

namespace launcher {

namespace fs = std::filesystem;

WorldDeletion delete_world_folders(const fs::path& root) {
  WorldDeletion result;
  for (std::string_view name : WORLD_DIRS) {
    const fs::path path = root / name;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) {
      if (ec && ec != std::errc::no_such_file_or_directory) {
        result.failed_name = std::string(name);
        result.error = ec.message();
        return result;
      }
      continue;
    }
    if (fs::is_symlink(status)) {
      ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    } else if (!fs::is_directory(status)) {
      ec = std::make_error_code(std::errc::not_a_directory);
    } else {
      fs::remove_all(path, ec);
    }
    if (ec) {
      result.failed_name = std::string(name);
      result.error = ec.message() + ": " + path.string();
      return result;
    }
    result.deleted.emplace_back(name);
  }
  return result;
}

}  // namespace launcher
