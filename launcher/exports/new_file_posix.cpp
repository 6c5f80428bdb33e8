/*
 * Creates the file exclusively, writes until no bytes remain, and removes it again if a write or
 * the close fails.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "launcher/exports/new_file.h"

namespace launcher {

std::error_code write_new_file(const std::filesystem::path& file, std::string_view bytes) {
  // O_EXCL makes an existing path fail with EEXIST, which equals std::errc::file_exists in the
  // generic category.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0) return {};
  ::unlink(file.c_str());
  return {error, std::generic_category()};
}

}  // namespace launcher
