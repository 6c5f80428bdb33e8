/*
 * Races a connection attempt against a 300 ms timer on an io_context of its own, and run() returns
 * once both handlers have finished.
 */
#include "launcher/http/port_probe.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace launcher {

namespace asio = boost::asio;

bool _port_open(int port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::steady_timer timer(io, std::chrono::milliseconds(300));
  bool connected = false;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                         static_cast<unsigned short>(port));
  socket.async_connect(endpoint, [&](const boost::system::error_code& ec) {
    connected = !ec;
    // Otherwise run() would wait out the 300 ms even after an instant answer.
    timer.cancel();
  });
  timer.async_wait([&](const boost::system::error_code& ec) {
    // The close ends the pending connect with an error, so `connected` stays false.
    if (!ec) socket.close();  // time is up: abandon the connection attempt
  });
  io.run();
  boost::system::error_code ignored;
  socket.close(ignored);
  return connected;
}

}  // namespace launcher
