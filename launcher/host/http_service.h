// The control service: a listening socket on the loopback address, and
// threads that each take one connection at a time, so every connection has a
// thread of its own. Each connection carries one request and is closed after
// its answer.
//
// Bound once on the main thread; serve_forever then runs on the service thread.
#ifndef LAUNCHER_HOST_HTTP_SERVICE_H_
#define LAUNCHER_HOST_HTTP_SERVICE_H_

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "launcher/host/routes.h"

namespace launcher {

class HttpService {
 public:
  // Binds 127.0.0.1 on the first candidate port that no other socket holds
  // (0 lets the system choose); empty when none can be bound.
  static std::unique_ptr<HttpService> bind(const std::vector<int>& candidate_ports);

  int port() const { return port_; }

  // Never returns. `context` must outlive the program's threads.
  [[noreturn]] void serve_forever(const ServiceContext& context);

  // A connection that has not sent its whole request in this time is closed;
  // the answer then gets as long again to be written.
  void set_request_timeout(std::chrono::milliseconds timeout) { request_timeout_ = timeout; }

 private:
  HttpService(std::unique_ptr<boost::asio::io_context> io,
              boost::asio::ip::tcp::acceptor acceptor, int port);

  void accept_and_serve(const ServiceContext& context, bool may_retire);

  // Threads that wait for a connection beyond which a finished one retires.
  static constexpr int kSpareThreads = 4;

  std::unique_ptr<boost::asio::io_context> io_;
  std::atomic<int> waiting_{0};  // threads waiting in accept
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_;
  std::chrono::milliseconds request_timeout_{std::chrono::seconds(30)};
};

// 8090 to 8099, then 0.
std::vector<int> control_port_candidates();

}  // namespace launcher

#endif  // LAUNCHER_HOST_HTTP_SERVICE_H_
