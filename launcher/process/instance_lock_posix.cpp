#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "launcher/process/instance_lock.h"

namespace launcher {

namespace {

// A name in the abstract socket namespace: nothing on the disk, gone with
// the last descriptor of its socket.
sockaddr_un abstract_address(const std::string& name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

class SocketLock final : public InstanceLock {
 public:
  explicit SocketLock(int listener) : listener_(listener) {}

  void listen_for_knocks(std::function<void()> on_knock) {
    // Lives as long as the program: the lock is never given back before.
    std::thread([listener = listener_, on_knock = std::move(on_knock)] {
      for (;;) {
        const int knock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (knock < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;
        }
        ::close(knock);
        if (on_knock) on_knock();
      }
    }).detach();
  }

 private:
  int listener_;
};

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::take(const std::filesystem::path& folder,
                                                 std::function<void()> on_knock) {
  socklen_t length = 0;
  const sockaddr_un address = abstract_address(instance_name(folder), length);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::make_unique<InstanceLock>();
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
      ::listen(listener, 8) == 0) {
    auto lock = std::make_unique<SocketLock>(listener);
    lock->listen_for_knocks(std::move(on_knock));
    return lock;
  }
  const int error = errno;
  ::close(listener);
  if (error != EADDRINUSE) return std::make_unique<InstanceLock>();
  // Taken: knock, and give way.
  const int knocker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (knocker >= 0) {
    ::connect(knocker, reinterpret_cast<const sockaddr*>(&address), length);
    ::close(knocker);
  }
  return nullptr;
}

}  // namespace launcher
