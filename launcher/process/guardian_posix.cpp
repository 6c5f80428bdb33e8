/*
 * Moves the panel's orders over a Unix socket and acts on them at the far end. send_order packs a
 * head line, the farewell and at most one descriptor into a single message; receive_order turns
 * one message back into an order that owns its descriptor, and carry_out uses that descriptor to
 * write or to signal. One send has to arrive as one receive, since nothing here joins parts.
 */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "launcher/process/guardian_orders.h"
#include "launcher/process/write_all_posix.h"

namespace launcher {

namespace {

// How long a farewell waits for a child that does not read its input.
constexpr int kWriteTimeoutMs = 5000;
// The largest order: a head line and a farewell of a few bytes.
constexpr std::size_t kOrderLimit = 64 * 1024;

}  // namespace

bool send_order(ChildProcess& guardian, OrderKind kind, std::string_view role,
                const ChildProcess* child, std::string_view farewell) {
  const int channel = static_cast<int>(guardian.native_handles().input);
  if (channel < 0) return false;
  int handle = -1;
  if (child) {
    const ChildProcess::NativeHandles handles = child->native_handles();
    handle = static_cast<int>(kind == OrderKind::write ? handles.input : handles.process);
    if (handle < 0) return false;
  }
  // The handle field stays 0 because the descriptor goes in the control data. "stop\n" for role
  // "server" travels as "write server 0 5\n" and then those five bytes.
  std::string message = order_head({kind, std::string(role), 0, farewell.size()});
  message += farewell;
  iovec part{message.data(), message.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  if (handle >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* passed = CMSG_FIRSTHDR(&header);
    passed->cmsg_level = SOL_SOCKET;
    // The kernel gives the receiver a descriptor of its own, which stays usable after the panel
    // has died.
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(passed), &handle, sizeof(int));
  }
  for (;;) {
    // MSG_NOSIGNAL makes a vanished guardian an error here; a SIGPIPE could end the panel. A full
    // channel gives EAGAIN, and each wait for room lasts up to 5 s.
    if (::sendmsg(channel, &header, MSG_NOSIGNAL) >= 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    pollfd entry{channel, POLLOUT, 0};
    if (::poll(&entry, 1, kWriteTimeoutMs) <= 0) return false;
  }
}

HeldHandle::~HeldHandle() {
  if (value_ >= 0) ::close(static_cast<int>(value_));
}

void keep_out_of_panel_signals() {
  for (int number : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) ::signal(number, SIG_IGN);
}

std::optional<ReceivedOrder> receive_order() {
  for (;;) {
    std::string message(kOrderLimit, '\0');
    iovec part{message.data(), message.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(STDIN_FILENO, &header, MSG_CMSG_CLOEXEC);
    if (size < 0 && errno == EINTR) continue;
    // Zero bytes means that the panel's end has closed; an order is never empty, as it has at
    // least its head line.
    if (size <= 0) return std::nullopt;
    message.resize(static_cast<std::size_t>(size));

    // Every descriptor that came is held, so none stays open unowned.
    std::vector<HeldHandle> passed;
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item; item = CMSG_NXTHDR(&header, item)) {
      if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
      // cmsg_len counts the header too: one descriptor leaves 4 bytes behind it, so count is 1.
      const std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(item) + i * sizeof(int), sizeof(int));
        passed.emplace_back(fd);
      }
    }
    const std::size_t line_end = message.find('\n');
    if (line_end == std::string::npos) continue;
    const std::optional<OrderHead> head = parse_order_head(std::string_view(message).substr(0, line_end));
    // A message cut at kOrderLimit fails this size check and is dropped; its descriptors close
    // with `passed`.
    if (!head || message.size() - line_end - 1 != head->size) continue;
    ReceivedOrder order{head->kind, head->role, HeldHandle(), message.substr(line_end + 1)};
    if (!passed.empty()) order.handle = std::move(passed.front());
    return order;
  }
}

void carry_out(const ReceivedOrder& order) {
  const int fd = static_cast<int>(order.handle.get());
  if (fd < 0) return;
  // A pidfd stands for the process itself, so a reused process number cannot draw the signal to a
  // stranger.
  if (order.kind == OrderKind::end) {
    ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0);
    return;
  }
  // The descriptor is non-blocking, as the panel's own end of that input is.
  write_all(fd, order.farewell, kWriteTimeoutMs);
}

}  // namespace launcher
