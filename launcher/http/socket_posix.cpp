#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/http/socket.h"

namespace launcher {

void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  // Only lets a port in TIME_WAIT be taken again; a listening socket still
  // makes the bind fail.
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

void hand_over_when_data_arrives(boost::asio::ip::tcp::acceptor& acceptor) {
#ifdef TCP_DEFER_ACCEPT
  // The thread that takes a connection then rarely has to wait for it.
  const int defer_seconds = 1;
  ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds,
               sizeof defer_seconds);
#else
  (void)acceptor;
#endif
}

int wait_for_socket(NativeSocket socket, SocketWait what, int timeout_ms) {
  pollfd entry{socket, static_cast<short>(what == SocketWait::readable ? POLLIN : POLLOUT), 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

Accepted accept_connection(NativeSocket listener) {
  const NativeSocket socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (socket != kNoSocket) return {socket, false};
  // Another thread took it, or the peer gave up before it was taken.
  return {kNoSocket, would_block() || errno == ECONNABORTED};
}

long receive_some(NativeSocket socket, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(socket, buffer, size, 0));
}

long send_some(NativeSocket socket, std::string_view data) {
  return static_cast<long>(::send(socket, data.data(), data.size(), MSG_NOSIGNAL));
}

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

void shutdown_sending(NativeSocket socket) { ::shutdown(socket, SHUT_WR); }

void close_socket(NativeSocket socket) { ::close(socket); }

}  // namespace launcher
