// Deletion of the game server's world folders below one root, never following
// a link. Pure file-system work; the caller makes sure no server runs.
#ifndef LAUNCHER_SUPERVISE_WORLD_FOLDERS_H_
#define LAUNCHER_SUPERVISE_WORLD_FOLDERS_H_

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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

// What lies at a path, told without following a link; none with no error
// when nothing is there.
enum class EntryKind { none, folder, link, other };
EntryKind entry_kind(const std::filesystem::path& path, std::error_code& ec);

// Why a world entry of that kind cannot be removed or moved: a link (or
// junction) is never followed, a plain file is no world. None for a folder.
std::error_code world_entry_error(EntryKind kind);

// The folder and everything below it; a link inside is removed as a link.
std::error_code remove_folder_tree(const std::filesystem::path& folder);

// Renames an entry in one step, never by a copy; is_cross_volume tells the
// failure of a target on another volume.
std::error_code rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);
bool is_cross_volume(const std::error_code& ec);

// Deletes each world folder that is there, in order. An entry that is a
// symbolic link (or junction) or a plain file is not deleted: that fails.
// Links inside a folder are removed themselves, their targets kept.
WorldDeletion delete_world_folders(const std::filesystem::path& root);

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_WORLD_FOLDERS_H_
