// Which file a path names, as the file system tells it apart from any other:
// a file replaced by another one (renamed over it, or removed and written
// anew) has another identity, even at the same path and with the same size.
//
// Plain values and a function of no state.
#ifndef LAUNCHER_SQLITE_READING_FILE_IDENTITY_H_
#define LAUNCHER_SQLITE_READING_FILE_IDENTITY_H_

#include <cstdint>
#include <filesystem>
#include <optional>

namespace launcher {

struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t number = 0;
  // When the file was made, where the system keeps it (0 otherwise): a
  // number freed by a removed file may be given to the next one made.
  std::int64_t birth_seconds = 0;
  std::int64_t birth_fraction = 0;

  bool operator==(const FileIdentity&) const = default;
};

// Empty when the file cannot be examined.
std::optional<FileIdentity> file_identity(const std::filesystem::path& file);

}  // namespace launcher

#endif  // LAUNCHER_SQLITE_READING_FILE_IDENTITY_H_
