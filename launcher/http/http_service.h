// The control service: a listening socket on the loopback address, and
// threads that each take one connection at a time, so every connection has a
// thread of its own. Each connection carries one request and is closed after
// its answer.
//
// Every request that passes the request guard goes to one handler, which
// answers it; the service knows nothing of what the requests mean.
//
// Bound once on the main thread; serve_forever then runs on the service thread.
#ifndef LAUNCHER_HTTP_HTTP_SERVICE_H_
#define LAUNCHER_HTTP_HTTP_SERVICE_H_

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "launcher/http/http_request.h"
#include "launcher/http/http_response.h"

namespace launcher {

// A request that gets no answer at all: the connection is closed and the
// reason goes to standard error.
class NoAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Answers one request; called on the request's own thread, so it must be
// safe from several threads at once. Throws NoAnswer for a request that
// gets no answer; any other exception also leaves it unanswered.
using RequestHandler = std::function<Reply(const HttpRequest& request)>;

class HttpService {
 public:
  // Binds 127.0.0.1 on the first candidate port that no other socket holds
  // (0 lets the system choose); empty when none can be bound.
  static std::unique_ptr<HttpService> bind(const std::vector<int>& candidate_ports);

  int port() const { return port_; }

  // Never returns. `handler` must outlive the program's threads. A request
  // that the request guard refuses gets 403 without reaching it.
  [[noreturn]] void serve_forever(const RequestHandler& handler);

  // A connection that has not sent its whole request in this time is closed;
  // the answer then gets as long again to be written.
  void set_request_timeout(std::chrono::milliseconds timeout) { request_timeout_ = timeout; }

 private:
  HttpService(std::unique_ptr<boost::asio::io_context> io,
              boost::asio::ip::tcp::acceptor acceptor, int port);

  void accept_and_serve(const RequestHandler& handler, bool may_retire);

  // Threads that wait for a connection beyond which a finished one retires.
  static constexpr int kSpareThreads = 4;

  std::unique_ptr<boost::asio::io_context> io_;
  std::atomic<int> waiting_{0};  // threads waiting in accept
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_;
  std::chrono::milliseconds request_timeout_{std::chrono::seconds(30)};
};

}  // namespace launcher

#endif  // LAUNCHER_HTTP_HTTP_SERVICE_H_
