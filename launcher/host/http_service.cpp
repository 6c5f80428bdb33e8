#include "launcher/host/http_service.h"

#include <boost/asio/socket_base.hpp>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include "launcher/host/constants.h"

namespace launcher {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
void close_socket(NativeSocket socket) { ::closesocket(socket); }
int poll_socket(NativeSocket socket, short events, int timeout_ms) {
  WSAPOLLFD entry{socket, events, 0};
  return WSAPoll(&entry, 1, timeout_ms);
}
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
void close_socket(NativeSocket socket) { ::close(socket); }
int poll_socket(NativeSocket socket, short events, int timeout_ms) {
  pollfd entry{socket, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready;
}
#endif

bool would_block() {
#ifdef _WIN32
  return WSAGetLastError() == WSAEWOULDBLOCK;
#else
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

void keep_from_children(NativeSocket socket) {
#ifndef _WIN32
  ::fcntl(socket, F_SETFD, FD_CLOEXEC);
#else
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
#endif
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Socket I/O bounded by one deadline for the whole exchange; closes the
// connection when it goes.
class Connection {
 public:
  Connection(NativeSocket socket, std::chrono::milliseconds timeout)
      : socket_(socket), timeout_(timeout), deadline_(Clock::now() + timeout) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close_socket(socket_); }

  // Appends what arrives to `data`; false at the deadline, end or error. The
  // socket is non-blocking: read first, wait only when nothing is there yet.
  bool receive_more(std::string& data) {
    const NativeSocket native = socket_;
    char buffer[16 * 1024];
    for (;;) {
      const auto n = ::recv(native, buffer, sizeof buffer, 0);
      if (n > 0) {
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0 || !would_block()) return false;
      if (poll_socket(native, POLLIN, remaining_ms(deadline_)) <= 0) return false;
    }
  }

  bool send_all(std::string_view data) {
    const NativeSocket native = socket_;
    while (!data.empty()) {
#ifdef MSG_NOSIGNAL
      const auto n = ::send(native, data.data(), data.size(), MSG_NOSIGNAL);
#else
      const auto n = ::send(native, data.data(), static_cast<int>(data.size()), 0);
#endif
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || !would_block()) return false;
      if (poll_socket(native, POLLOUT, remaining_ms(deadline_)) <= 0) return false;
    }
    return true;
  }

  void restart_deadline() { deadline_ = Clock::now() + timeout_; }

 private:
  const NativeSocket socket_;
  const std::chrono::milliseconds timeout_;
  Clock::time_point deadline_;
};

void report_unanswered(const std::string& reason) {
  std::fprintf(stderr, "launcher: request not answered: %s\n", reason.c_str());
}

void serve_connection(NativeSocket socket, const ServiceContext& context,
                      std::chrono::milliseconds timeout) {
  Connection connection(socket, timeout);

  std::string data;
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeadSize) {
      connection.send_all(frame_reply(error_reply(400), std::chrono::system_clock::now()));
      return;
    }
    if (!connection.receive_more(data)) return;
  }
  head_end += 4;

  ParsedHead head = parse_request_head(std::string_view(data).substr(0, head_end));
  if (head.problem == HeadProblem::bad_request) {
    connection.send_all(frame_reply(error_reply(400), std::chrono::system_clock::now()));
    return;
  }
  HttpRequest& request = head.request;
  if (request.method == "POST" || request.method == "GET") {
    // A GET never looks at a body, but reads a well-framed one so that unread
    // bytes don't turn the close into a reset that loses the answer.
    if (head.problem == HeadProblem::bad_content_length) {
      if (request.method == "POST") {
        report_unanswered("bad Content-Length '" + head.content_length_text + "'");
        return;
      }
      head.content_length = 0;
    }
    while (data.size() - head_end < head.content_length) {
      if (!connection.receive_more(data)) return;
    }
    if (request.method == "POST") request.body = data.substr(head_end, head.content_length);
  }

  Reply reply;
  try {
    reply = handle_request(context, request);
  } catch (const NoAnswer& reason) {
    report_unanswered(reason.what());
    return;
  }
  // The request is whole; the answer gets its own time to be written.
  connection.restart_deadline();
  connection.send_all(frame_reply(reply, std::chrono::system_clock::now()));
}

// A connection socket that no child inherits, in non-blocking mode; kNoSocket
// on failure.
NativeSocket accept_connection(tcp::acceptor& acceptor) {
#ifdef _WIN32
  const NativeSocket socket = ::accept(acceptor.native_handle(), nullptr, nullptr);
  if (socket == kNoSocket) return kNoSocket;
  keep_from_children(socket);
  u_long non_blocking = 1;
  ::ioctlsocket(socket, FIONBIO, &non_blocking);
  return socket;
#else
  NativeSocket socket;
  do {
    socket = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (socket == kNoSocket && errno == EINTR);
  return socket;
#endif
}

}  // namespace

std::vector<int> control_port_candidates() {
  std::vector<int> ports;
  for (int port = FIRST_CTRL_PORT; port <= LAST_CTRL_PORT; ++port) ports.push_back(port);
  ports.push_back(0);
  return ports;
}

HttpService::HttpService(std::unique_ptr<asio::io_context> io, tcp::acceptor acceptor, int port)
    : io_(std::move(io)), acceptor_(std::move(acceptor)), port_(port) {}

std::unique_ptr<HttpService> HttpService::bind(const std::vector<int>& candidate_ports) {
  auto io = std::make_unique<asio::io_context>();
  for (int candidate : candidate_ports) {
    boost::system::error_code ec;
    tcp::acceptor acceptor(*io);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                 static_cast<unsigned short>(candidate));
    acceptor.open(endpoint.protocol(), ec);
    if (ec) continue;
    keep_from_children(acceptor.native_handle());
#ifdef _WIN32
    // On Windows SO_REUSEADDR would let two services share a port; refuse that.
    acceptor.set_option(
        asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
    // Only lets a port in TIME_WAIT be taken again; a listening socket still
    // makes the bind fail.
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
    acceptor.bind(endpoint, ec);
    if (ec) continue;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
#ifdef TCP_DEFER_ACCEPT
    // A connection is handed over once its request has begun to arrive, so
    // the thread that takes it rarely has to wait for it. One that stays
    // silent is handed over after about a second all the same.
    const int defer_seconds = 1;
    ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds,
                 sizeof defer_seconds);
#endif
    const int port = acceptor.local_endpoint(ec).port();
    if (ec) continue;
    return std::unique_ptr<HttpService>(new HttpService(std::move(io), std::move(acceptor), port));
  }
  return nullptr;
}

void HttpService::serve_forever(const ServiceContext& context) {
  for (;;) accept_and_serve(context, /*may_retire=*/false);
}

// Every thread that has no connection waits in accept, so a new connection
// goes straight to a thread of its own with no hand-over. The thread that
// takes the last waiting place starts another, so one always waits while
// the others serve; past a few waiting threads, those that finish retire.
void HttpService::accept_and_serve(const ServiceContext& context, bool may_retire) {
  for (;;) {
    waiting_.fetch_add(1);
    const NativeSocket socket = accept_connection(acceptor_);
    const int still_waiting = waiting_.fetch_sub(1) - 1;
    if (socket == kNoSocket) {
      // Out of descriptors or similar: let it pass instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (still_waiting == 0) {
      try {
        std::thread([this, &context] { accept_and_serve(context, /*may_retire=*/true); }).detach();
      } catch (const std::system_error& failure) {
        // This thread serves its connection; the next ones wait their turn.
        std::fprintf(stderr, "launcher: no new request thread: %s\n", failure.what());
      }
    }
    serve_connection(socket, context, request_timeout_);
    if (may_retire && waiting_.load() >= kSpareThreads) return;
  }
}

}  // namespace launcher
