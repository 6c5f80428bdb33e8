// Deletion of the game server's world folders below one root, never following
// a link. Pure file-system work; the caller makes sure no server runs.
#ifndef LAUNCHER_SUPERVISE_WORLD_FOLDERS_H_
#define LAUNCHER_SUPERVISE_WORLD_FOLDERS_H_

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

inline constexpr std::array<std::string_view, 3> WORLD_DIRS = {"world", "world_nether",
                                                               "world_the_end"};

struct WorldDeletion {
  std::vector<std::string> deleted;  // names, in WORLD_DIRS order
  // The first failure stops the deletion: the name and its description.
  std::optional<std::string> failed_name;
  std::string error;
};

// Deletes each world folder that is there, in order. An entry that is a
// symbolic link (or junction) or a plain file is not deleted: that fails.
// Links inside a folder are removed themselves, their targets kept.
WorldDeletion delete_world_folders(const std::filesystem::path& root);

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_WORLD_FOLDERS_H_
