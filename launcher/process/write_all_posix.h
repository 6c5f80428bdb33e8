// Writes all of a buffer to a non-blocking descriptor, waiting for room as
// long as a reader takes it. POSIX only; safe from any thread.
#ifndef LAUNCHER_PROCESS_WRITE_ALL_POSIX_H_
#define LAUNCHER_PROCESS_WRITE_ALL_POSIX_H_

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <string_view>

namespace launcher {

// 0 once all is written; else the error (ETIMEDOUT when nothing could be
// written for `timeout_ms`).
inline int write_all(int fd, std::string_view data, int timeout_ms) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return errno;
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0 && errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace launcher

#endif  // LAUNCHER_PROCESS_WRITE_ALL_POSIX_H_
