#include "launcher/http/http_service.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <thread>

#include "launcher/http/http_log.h"
#include "launcher/http/request_guard.h"
#include "launcher/http/socket.h"

namespace launcher {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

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

  // Appends what arrives to `data`; false at the deadline, end or error, and
  // then why_not() says which. The socket is non-blocking: read first, wait
  // only when nothing is there yet.
  bool receive_more(std::string& data) {
    char buffer[16 * 1024];
    for (;;) {
      const long n = receive_some(socket_, buffer, sizeof buffer);
      if (n > 0) {
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0) return stop("the peer closed the connection");
      if (!would_block()) return stop("the connection failed");
      const int ready = wait_for_socket(socket_, SocketWait::readable, remaining_ms(deadline_));
      if (ready == 0) {
        return stop("timed out after " + std::to_string(timeout_.count()) + " ms");
      }
      if (ready < 0) return stop("the connection failed");
    }
  }

  bool send_all(std::string_view data) {
    while (!data.empty()) {
      const long n = send_some(socket_, data);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || !would_block()) return false;
      if (wait_for_socket(socket_, SocketWait::writable, remaining_ms(deadline_)) <= 0) {
        return false;
      }
    }
    return true;
  }

  // Ends the sending side, then reads and drops what the peer still sends
  // until it stops, for at most a moment: bytes left unread turn the close
  // into a reset, and a peer still sending its body then fails its write and
  // may never read the answer. Only time bounds the drain; the bytes are not
  // kept.
  void finish_unread() {
    shutdown_sending(socket_);
    deadline_ = Clock::now() + std::chrono::seconds(2);
    std::string dropped;
    while (receive_more(dropped)) dropped.clear();
  }

  void restart_deadline() { deadline_ = Clock::now() + timeout_; }

  const std::string& why_not() const { return why_not_; }

 private:
  bool stop(std::string reason) {
    why_not_ = std::move(reason);
    return false;
  }

  const NativeSocket socket_;
  const std::chrono::milliseconds timeout_;
  Clock::time_point deadline_;
  std::string why_not_;
};

void serve_connection(NativeSocket socket, const RequestHandler& handler, int port,
                      std::chrono::milliseconds timeout) {
  Connection connection(socket, timeout);
  const auto refuse = [&](int status) {
    connection.send_all(frame_reply(error_reply(status), std::chrono::system_clock::now()));
  };

  std::string data;
  std::size_t head_end;
  std::size_t searched = 0;  // the bytes already searched, less the last two
  while ((head_end = find_head_end(data, searched)) == std::string::npos) {
    if (data.size() > kMaxHeadSize) return refuse(400);
    searched = data.size() < 2 ? 0 : data.size() - 2;
    if (!connection.receive_more(data)) {
      // A connection that never sent a byte carried no request.
      if (!data.empty()) report_unanswered("head incomplete: " + connection.why_not());
      return;
    }
  }

  ParsedHead head = parse_request_head(std::string_view(data).substr(0, head_end));
  if (head.problem == HeadProblem::bad_request) return refuse(400);
  HttpRequest& request = head.request;
  // A GET is answered at once: it never reads a body, even a declared one.
  std::size_t unread = 0;
  if (request.method == "POST") {
    if (head.problem == HeadProblem::bad_content_length) {
      return report_unanswered("bad Content-Length '" + head.content_length_text + "'");
    }
    if (head.content_length > kMaxBodySize) {
      refuse(413);
      return connection.finish_unread();
    }
    while (data.size() - head_end < head.content_length) {
      if (!connection.receive_more(data)) {
        return report_unanswered("body shorter than its Content-Length: " +
                                 std::to_string(data.size() - head_end) + " of " +
                                 std::to_string(head.content_length) + " bytes, " +
                                 connection.why_not());
      }
    }
    request.body = data.substr(head_end, head.content_length);
  } else if (head.problem == HeadProblem::none && data.size() - head_end < head.content_length) {
    unread = head.content_length - (data.size() - head_end);
  }
  data.clear();
  data.shrink_to_fit();

  Reply reply;
  try {
    reply = request_allowed(request, port) ? handler(request) : error_reply(403);
  } catch (const NoAnswer& reason) {
    return report_unanswered(reason.what());
  }
  // The request is whole; the answer gets its own time to be written.
  connection.restart_deadline();
  if (!connection.send_all(frame_reply(reply, std::chrono::system_clock::now()))) {
    return report_unanswered(request.method + " " + request.target +
                             ": the peer went before the answer was written");
  }
  if (unread > 0) connection.finish_unread();
}

// One connection's failure, even running out of memory, ends that
// connection only.
void serve_connection_guarded(NativeSocket socket, const RequestHandler& handler, int port,
                              std::chrono::milliseconds timeout) noexcept {
  try {
    serve_connection(socket, handler, port, timeout);
  } catch (const std::bad_alloc&) {
    report_unanswered("out of memory");
  } catch (const std::exception& failure) {
    report_unanswered(failure.what());
  } catch (...) {
    report_unanswered("unknown failure");
  }
}

struct Waited {
  NativeSocket socket = kNoSocket;  // kNoSocket on failure
  bool idle = false;                // nothing came in time
};

// A connection socket, or idle when no connection came within `idle_ms`
// (-1: wait for ever). The listening socket is non-blocking: another thread
// may take the connection that woke this one.
Waited wait_for_connection(tcp::acceptor& acceptor, int idle_ms) {
  const NativeSocket listener = acceptor.native_handle();
  for (;;) {
    const int ready = wait_for_socket(listener, SocketWait::readable, idle_ms);
    if (ready == 0) return {kNoSocket, true};
    if (ready < 0) return {};
    const Accepted accepted = accept_connection(listener);
    if (accepted.retry) continue;
    return {accepted.socket, false};
  }
}

}  // namespace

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
    prepare_listener(acceptor, ec);
    acceptor.bind(endpoint, ec);
    if (ec) continue;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
    acceptor.non_blocking(true, ec);
    if (ec) continue;
    hand_over_when_data_arrives(acceptor);
    const int port = acceptor.local_endpoint(ec).port();
    if (ec) continue;
    return std::unique_ptr<HttpService>(new HttpService(std::move(io), std::move(acceptor), port));
  }
  return nullptr;
}

void HttpService::serve_forever(const RequestHandler& handler) {
  for (;;) accept_and_serve(handler, /*may_retire=*/false);
}

// Every thread that has no connection waits in accept, so a new connection
// goes straight to a thread of its own with no hand-over. The thread that
// takes the last waiting place starts another, so one always waits while
// the others serve; past a few waiting threads, those that finish retire,
// and so do those that wait idle for a while, so that the threads made for
// a burst of connections go once it is over.
void HttpService::accept_and_serve(const RequestHandler& handler, bool may_retire) {
  constexpr int kIdleMs = 5000;
  for (;;) {
    waiting_.fetch_add(1);
    const Waited accepted = wait_for_connection(acceptor_, may_retire ? kIdleMs : -1);
    const int still_waiting = waiting_.fetch_sub(1) - 1;
    if (accepted.idle) {
      if (still_waiting >= kSpareThreads) return;
      continue;
    }
    const NativeSocket socket = accepted.socket;
    if (socket == kNoSocket) {
      // Out of descriptors or similar: let it pass instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (still_waiting == 0) {
      try {
        std::thread([this, &handler] { accept_and_serve(handler, /*may_retire=*/true); }).detach();
      } catch (const std::system_error& failure) {
        // This thread serves its connection; the next ones wait their turn.
        std::fprintf(stderr, "launcher: no new request thread: %s\n", failure.what());
      }
    }
    serve_connection_guarded(socket, handler, port_, request_timeout_);
    if (may_retire && waiting_.load() >= kSpareThreads) return;
  }
}

}  // namespace launcher
