#include "launcher/sqlite_reading/file_identity.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace launcher {

#ifdef _WIN32

std::optional<FileIdentity> file_identity(const std::filesystem::path& file) {
  // Attributes only, shared every way: the bot may write, rename or remove
  // the file meanwhile.
  HANDLE handle = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL found = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!found) return std::nullopt;
  FileIdentity identity;
  identity.volume = info.dwVolumeSerialNumber;
  // NTFS's index holds a sequence number that changes when the index is
  // given to a new file; the creation time is left out, as some file
  // systems report a time of the last change in its place.
  identity.number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return identity;
}

#elif defined(__linux__)

std::optional<FileIdentity> file_identity(const std::filesystem::path& file) {
  struct statx status {};
  if (statx(AT_FDCWD, file.c_str(), 0, STATX_INO | STATX_BTIME, &status) != 0) {
    return std::nullopt;
  }
  FileIdentity identity;
  identity.volume = makedev(status.stx_dev_major, status.stx_dev_minor);
  identity.number = status.stx_ino;
  if ((status.stx_mask & STATX_BTIME) != 0) {
    identity.birth_seconds = status.stx_btime.tv_sec;
    identity.birth_fraction = status.stx_btime.tv_nsec;
  }
  return identity;
}

#else

std::optional<FileIdentity> file_identity(const std::filesystem::path& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) return std::nullopt;
  FileIdentity identity;
  identity.volume = static_cast<std::uint64_t>(status.st_dev);
  identity.number = static_cast<std::uint64_t>(status.st_ino);
  return identity;
}

#endif

}  // namespace launcher
