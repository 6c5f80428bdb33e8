/*
 * Implements the loopback service's socket calls with Winsock; failures are told apart by the
 * calling thread's last error, so would_block() has to be asked right after the call that failed.
 */
#include <winsock2.h>

#include "launcher/http/socket.h"

namespace launcher {

namespace {

void keep_from_children(NativeSocket socket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  keep_from_children(acceptor.native_handle());
  // SO_REUSEADDR would let two services share a port here; refuse that.
  acceptor.set_option(
      boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
}

// Nothing is set here, so a connection may be handed over before any of its request has arrived.
void hand_over_when_data_arrives(boost::asio::ip::tcp::acceptor&) {}

int wait_for_socket(NativeSocket socket, SocketWait what, int timeout_ms) {
  WSAPOLLFD entry{socket, static_cast<short>(what == SocketWait::readable ? POLLIN : POLLOUT), 0};
  return WSAPoll(&entry, 1, timeout_ms);
}

Accepted accept_connection(NativeSocket listener) {
  const NativeSocket socket = ::accept(listener, nullptr, nullptr);
  // No waiting connection means retry; any other error comes back with retry false.
  if (socket == kNoSocket) return {kNoSocket, would_block()};
  // This accept() takes no flags, so inheritance and non-blocking mode are set on the new socket
  // afterwards.
  keep_from_children(socket);
  u_long non_blocking = 1;
  ::ioctlsocket(socket, FIONBIO, &non_blocking);
  return {socket, false};
}

long receive_some(NativeSocket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, static_cast<int>(size), 0);
}

long send_some(NativeSocket socket, std::string_view data) {
  return ::send(socket, data.data(), static_cast<int>(data.size()), 0);
}

bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }

void shutdown_sending(NativeSocket socket) { ::shutdown(socket, SD_SEND); }

void close_socket(NativeSocket socket) { ::closesocket(socket); }

}  // namespace launcher
