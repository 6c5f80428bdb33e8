#include <fcntl.h>
#include <unistd.h>

#include "launcher/supervise/server_elsewhere.h"

namespace launcher {

// The server locks the whole file with a record lock; asking which lock
// would stand in the way of ours takes none.
bool session_lock_held(const std::filesystem::path& session_lock) {
  const int fd = ::open(session_lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace launcher
