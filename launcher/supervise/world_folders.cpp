#include "launcher/supervise/world_folders.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "launcher/text/system_text.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

std::error_code last_error() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

bool is_link(DWORD attributes) { return attributes & FILE_ATTRIBUTE_REPARSE_POINT; }

// The folder and everything below it. A junction or a directory symbolic link
// is removed as the link it is, never entered: the library's own recursion
// does not tell junctions apart from folders everywhere.
std::error_code remove_tree(const fs::path& folder) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
  } else {
    std::error_code ec;
    do {
      const std::wstring_view name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const fs::path path = folder / name;
      const DWORD attributes = entry.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      }
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!DeleteFileW(path.c_str())) ec = last_error();
      } else if (is_link(attributes)) {
        if (!RemoveDirectoryW(path.c_str())) ec = last_error();
      } else {
        ec = remove_tree(path);
      }
    } while (!ec && FindNextFileW(find, &entry));
    FindClose(find);
    if (ec) return ec;
  }
  if (!RemoveDirectoryW(folder.c_str())) return last_error();
  return {};
}

}  // namespace

EntryKind entry_kind(const fs::path& path, std::error_code& ec) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      ec = std::error_code(static_cast<int>(error), std::system_category());
    }
    return EntryKind::none;
  }
  if (is_link(attributes)) return EntryKind::link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::folder : EntryKind::other;
}

std::error_code remove_folder_tree(const fs::path& folder) { return remove_tree(folder); }

// No copy across volumes: a world moved aside must cost no time nor space.
std::error_code rename_entry(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return last_error();
  return {};
}

bool is_cross_volume(const std::error_code& ec) {
  return ec == std::error_code(ERROR_NOT_SAME_DEVICE, std::system_category());
}

#else

}  // namespace

EntryKind entry_kind(const fs::path& path, std::error_code& ec) {
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) {
    if (ec == std::errc::no_such_file_or_directory) ec.clear();
    return EntryKind::none;
  }
  if (fs::is_symlink(status)) return EntryKind::link;
  return fs::is_directory(status) ? EntryKind::folder : EntryKind::other;
}

std::error_code remove_folder_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);  // removes links, never follows them
  return ec;
}

std::error_code rename_entry(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

bool is_cross_volume(const std::error_code& ec) { return ec == std::errc::cross_device_link; }

#endif

std::error_code world_entry_error(EntryKind kind) {
  if (kind == EntryKind::link) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  if (kind == EntryKind::other) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

WorldDeletion delete_world_folders(const fs::path& root) {
  WorldDeletion result;
  for (std::string_view name : WORLD_DIRS) {
    const fs::path path = root / name;
    std::error_code ec;
    const EntryKind kind = entry_kind(path, ec);
    if (!ec && kind == EntryKind::none) continue;
    if (!ec) ec = world_entry_error(kind);
    if (!ec) ec = remove_folder_tree(path);
    if (ec) {
      result.failed_name = std::string(name);
      result.error = error_text(ec) + (kind == EntryKind::none ? "" : ": " + path_utf8(path));
      return result;
    }
    result.deleted.emplace_back(name);
  }
  return result;
}

}  // namespace launcher
