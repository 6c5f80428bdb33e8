// The socket calls of the loopback service that differ between platforms,
// each a thin wrapper that reports as the service needs: a count of bytes,
// ready or not, would block or failed. Safe from any thread for distinct
// sockets.
#ifndef LAUNCHER_HTTP_SOCKET_H_
#define LAUNCHER_HTTP_SOCKET_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace launcher {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif
inline constexpr NativeSocket kNoSocket = static_cast<NativeSocket>(-1);

// Before the bind: no child inherits the listening socket, and no other
// service may share its port (a port in TIME_WAIT may still be taken again).
void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// After the listen: where the system can, a connection is handed over once
// its request has begun to arrive (a silent one after about a second).
void hand_over_when_data_arrives(boost::asio::ip::tcp::acceptor& acceptor);

enum class SocketWait { readable, writable };

// Waits up to `timeout_ms` (-1: for ever): above 0 ready, 0 timed out, below
// 0 failed.
int wait_for_socket(NativeSocket socket, SocketWait what, int timeout_ms);

struct Accepted {
  NativeSocket socket = kNoSocket;  // kNoSocket when none was taken
  bool retry = false;               // none was there after all: wait again
};

// Takes a waiting connection from the non-blocking `listener`, as a
// non-blocking socket that no child inherits.
Accepted accept_connection(NativeSocket listener);

// Above 0 the bytes moved, 0 the peer closed (receive only), below 0 an
// error: would_block() then says whether waiting may help. A send never
// raises a signal.
long receive_some(NativeSocket socket, char* buffer, std::size_t size);
long send_some(NativeSocket socket, std::string_view data);
bool would_block();

void shutdown_sending(NativeSocket socket);
void close_socket(NativeSocket socket);

}  // namespace launcher

#endif  // LAUNCHER_HTTP_SOCKET_H_
