#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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
  SocketLock(int listener, OnKnock on_knock)
      : listener_(listener),
        thread_([this, on_knock = std::move(on_knock)] { answer_knocks(on_knock); }) {}

  ~SocketLock() override {
    release();
    thread_.join();
  }

  // The listener's shutdown refuses new knocks at once and wakes the
  // thread, which closes it: that last close frees the name.
  void release() override {
    closing();
    if (!released_.exchange(true)) ::shutdown(listener_, SHUT_RDWR);
  }

 private:
  void answer_knocks(const OnKnock& on_knock) {
    for (;;) {
      const int knock = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (knock < 0) {
        // Only the shutdown of release ends the listening: out of
        // descriptors for a moment, the name stays held.
        if (errno == EINVAL) break;
        if (errno != EINTR && errno != ECONNABORTED) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        continue;
      }
      const char reply = answer(on_knock);
      ::send(knock, &reply, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(knock);
    }
    ::close(listener_);
  }

  const int listener_;  // closed by the thread alone, once release has shut it down
  std::atomic<bool> released_{false};
  std::thread thread_;
};

}  // namespace

namespace instance_lock_platform {

std::unique_ptr<InstanceLock> try_hold(const std::string& name, InstanceLock::OnKnock on_knock) {
  socklen_t length = 0;
  const sockaddr_un address = abstract_address(name, length);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::make_unique<InstanceLock>();
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
      ::listen(listener, 16) == 0) {
    return std::make_unique<SocketLock>(listener, std::move(on_knock));
  }
  const int error = errno;
  ::close(listener);
  if (error != EADDRINUSE) return std::make_unique<InstanceLock>();
  return nullptr;
}

std::optional<char> knock(const std::string& name, std::chrono::milliseconds wait) {
  socklen_t length = 0;
  const sockaddr_un address = abstract_address(name, length);
  const int knocker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (knocker < 0) return std::nullopt;
  // Bounds the connect too, should the holder's queue of knocks be full.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  const timeval limit{static_cast<time_t>(seconds.count()),
                      static_cast<suseconds_t>((wait - seconds).count() * 1000)};
  ::setsockopt(knocker, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(knocker, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::optional<char> reply;
  if (::connect(knocker, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    char byte = 0;
    ssize_t got;
    do {
      got = ::recv(knocker, &byte, 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got == 1) reply = byte;
  }
  ::close(knocker);
  return reply;
}

}  // namespace instance_lock_platform

}  // namespace launcher
