/*
 * Runs the real service on a loopback port and talks to it through plain client sockets. Each
 * fixture test starts its own service on a detached thread, sends raw bytes with exchange or
 * exchange_and_give_up, and compares all that comes back before the connection closes. The handler
 * test_answer picks its behaviour by target and echoes the method or the body size, so an answer
 * shows what the service had read. A shared counter tells whether a request reached the handler,
 * and captured standard error shows what was reported for unanswered ones.
 */
#include "launcher/http/http_service.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <atomic>
#include <regex>
#include <stdexcept>
#include <thread>

namespace launcher {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// What the handler of these tests answers, by target: the service's own work
// (framing, reading, refusing, logging) is what is under test.
Reply test_answer(const HttpRequest& request) {
  // Without a '?' find gives npos, and substr then takes the whole target.
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (path == "/tagged") {
    // A resource whose state carries the tag "t-1".
    if (request.if_none_match == "\"t-1\"") return {304, {}, {}, "\"t-1\""};
    // The body is empty on purpose of the framing test, which expects Content-Length: 0 here and
    // no such header on the 304.
    return {200, "text/plain; charset=utf-8", "", "\"t-1\""};
  }
  if (path == "/silent") throw NoAnswer("the handler gives no answer");
  // Anything but NoAnswer passes through serve_connection and is caught only in
  // serve_connection_guarded.
  if (path == "/failing") throw std::runtime_error("the handler failed");
  if (request.method == "POST") {
    // The size is that of the body the service cut out, so a test can tell a whole body from a
    // short one.
    return {200, "application/json", R"({"body": )" + std::to_string(request.body.size()) + "}"};
  }
  return {200, "application/json", R"({"method": ")" + request.method + R"("})"};
}

// A service on a system-chosen port, served by a detached thread that lives
// as long as the test program (the service never stops, like the panel's).
class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    // Released and not deleted: the detached threads go on using the service after the test has
    // ended. The handler and the counter are left alive for the same reason.
    service_ = HttpService::bind({0}).release();
    ASSERT_NE(service_, nullptr);
    // Set before the serving thread starts, because the timeout is a plain member that the request
    // threads read without a lock. With 300 ms the time-out cases end quickly.
    service_->set_request_timeout(std::chrono::milliseconds(300));
    calls_ = new std::atomic<int>(0);
    // Captures the counter's pointer by value, not the fixture: the fixture is destroyed after its
    // test while the threads live on. The count is atomic because requests run on several threads.
    handler_ = new RequestHandler([calls = calls_](const HttpRequest& request) {
      ++*calls;
      return test_answer(request);
    });
    std::thread([service = service_, handler = handler_] { service->serve_forever(*handler); })
        .detach();
  }

  // Sends the bytes in the given pieces and returns everything the service
  // writes until it closes the connection.
  std::string exchange(std::vector<std::string> pieces,
                       std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                 static_cast<unsigned short>(service_->port())));
    for (const std::string& piece : pieces) {
      asio::write(socket, asio::buffer(piece));
      // The pause also follows the last piece, before the reading starts.
      std::this_thread::sleep_for(pause);
    }
    std::string answer;
    boost::system::error_code ec;
    // The read goes on until an error, and the end of the stream is the expected one, so ec is not
    // looked at. If the service kept the connection open, this call would hang.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
  }

  // Sends the bytes, then closes the sending side as a peer that gives up
  // does, and returns what the service writes until it closes.
  std::string exchange_and_give_up(const std::string& bytes) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                 static_cast<unsigned short>(service_->port())));
    asio::write(socket, asio::buffer(bytes));
    // Only the sending side closes. The service's next read then reports the end of the stream,
    // while an answer could still be read here.
    socket.shutdown(tcp::socket::shutdown_send);
    std::string answer;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
  }

  HttpService* service_ = nullptr;
  RequestHandler* handler_ = nullptr;
  std::atomic<int>* calls_ = nullptr;  // requests that reached the handler
};

bool starts_with(const std::string& text, std::string_view prefix) {
  // Searching backwards from position 0 can match only at the start, so the rest of the text is
  // not scanned.
  return text.rfind(prefix, 0) == 0;
}

TEST_F(ServiceTest, AnswerFramingIsExact) {
  const std::string answer = exchange({"GET /status HTTP/1.0\r\n\r\n"});
  // The 17 is the length of {"method": "GET"}. regex_match must cover the whole answer, so an
  // extra header, another order or a stray byte after the body fails the test.
  const std::regex framing(
      "HTTP/1\\.0 200 OK\r\n"
      "Server: [^\r\n]+\r\n"
      "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d [A-Z][a-z][a-z] \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
      "Content-Type: application/json\r\n"
      "Content-Length: 17\r\n"
      "\r\n"
      "\\{\"method\": \"GET\"\\}");
  EXPECT_TRUE(std::regex_match(answer, framing)) << answer;
}

TEST_F(ServiceTest, TaggedFramingCarriesItsTagAndA304HasNoBody) {
  const std::string answer = exchange({"GET /tagged HTTP/1.0\r\n\r\n"});
  const std::regex framing(
      "HTTP/1\\.0 200 OK\r\n"
      "Server: [^\r\n]+\r\n"
      "Date: [^\r\n]+ GMT\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 0\r\n"
      "ETag: \"t-1\"\r\n"
      "\r\n");
  EXPECT_TRUE(std::regex_match(answer, framing)) << answer;

  // The same target with the matching tag: the status changes, the tag is repeated, and both
  // Content headers are gone.
  const std::string unchanged =
      exchange({"GET /tagged HTTP/1.0\r\nIf-None-Match: \"t-1\"\r\n\r\n"});
  const std::regex not_modified(
      "HTTP/1\\.0 304 Not Modified\r\n"
      "Server: [^\r\n]+\r\n"
      "Date: [^\r\n]+ GMT\r\n"
      "ETag: \"t-1\"\r\n"
      "\r\n");
  EXPECT_TRUE(std::regex_match(unchanged, not_modified)) << unchanged;
}

TEST_F(ServiceTest, OneRequestPerConnectionWhateverTheRequestAsks) {
  const std::string answer =
      exchange({"GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service_->port()) +
                "\r\nConnection: keep-alive\r\n\r\n"});
  // The request asks for keep-alive, yet exchange returns only once the connection is closed, so
  // getting here at all is part of the check.
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
}

TEST_F(ServiceTest, RequestArrivingInPiecesIsAnswered) {
  // The cuts fall inside the target, a header name, the blank line and the body. The LF that
  // completes the blank line comes with the first body byte, so the service must search again from
  // just before the new data. Five pauses of 20 ms stay well within the 300 ms limit.
  const std::string answer = exchange(
      {"POST /api/clear_ser", "ver HTTP/1.0\r\nContent-Le", "ngth: 2\r\n\r", "\n{", "}"},
      std::chrono::milliseconds(20));
  EXPECT_NE(answer.find("\r\n\r\n{\"body\": 2}"), std::string::npos) << answer;
}

TEST_F(ServiceTest, RequestsThatGetNoAnswerAtAll) {
  static const struct {
    const char* name;
    std::string request;
  } kCases[] = {
      {"letters as length", "POST /api/clear_server HTTP/1.0\r\nContent-Length: abc\r\n\r\n"},
      {"negative length", "POST /api/clear_server HTTP/1.0\r\nContent-Length: -1\r\n\r\n"},
      {"the handler says so", "POST /silent HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}"},
      {"the handler fails", "GET /failing HTTP/1.0\r\n\r\n"},
      {"head never finished", "GET /api/status HTTP/1.0\r\nHost: x"},
      {"body shorter than its length", "POST /api/clear_server HTTP/1.0\r\nContent-Length: 9\r\n\r\n{}"},
  };
  for (const auto& c : kCases) {
    // Captured only to keep the reports out of the test output; their text is checked in a
    // separate test.
    testing::internal::CaptureStderr();
    // The unfinished head and the short body keep their sending side open, so these two rows last
    // until the service's time-out.
    EXPECT_EQ(exchange({c.request}), "") << c.name;
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(ServiceTest, ErrorStatuses) {
  static const struct {
    const char* name;
    std::string request;
    const char* status_line;
  } kCases[] = {
      {"other methods reach the handler", "PUT /api/status HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\n"},
      {"garbage", "hello there\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
      {"foreign host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.0 403 Forbidden\r\n"},
      {"empty length is zero", "POST /api/x HTTP/1.0\r\nContent-Length:\r\n\r\n",
       "HTTP/1.0 200 OK\r\n"},
      {"get ignores a bad length", "GET /api/status HTTP/1.0\r\nContent-Length: x\r\n\r\n",
       "HTTP/1.0 200 OK\r\n"},
  };
  // The row with a bad length on a GET gets 200 because only a POST is refused for it; the garbage
  // row fails in the parser, before the guard and the handler.
  for (const auto& c : kCases) {
    const std::string answer = exchange({c.request});
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << c.name << ": " << answer;
  }
}

// A page of another site reaches the service too: what the guard refuses
// never reaches the handler, whatever its method or body.
TEST_F(ServiceTest, ForeignHostOrOriginIsForbiddenBeforeTheHandler) {
  // The port is known only at run time, so the service's own address has to be put together here.
  const std::string own = "127.0.0.1:" + std::to_string(service_->port());
  static const struct {
    const char* name;
    std::string headers;
    const char* method;
    bool reaches;
  } kCases[] = {
      {"no headers", "", "POST", true},
      {"own host and origin", "Host: " + own + "\r\nOrigin: http://" + own + "\r\n", "POST", true},
      {"rebound name", "Host: evil.example:" + std::to_string(service_->port()) + "\r\n", "GET",
       false},
      {"foreign origin", "Origin: http://evil.example\r\n", "POST", false},
      {"foreign origin of another method", "Origin: http://evil.example\r\n", "PUT", true},
  };
  for (const auto& c : kCases) {
    // The counter runs on through all rows, so each row compares the difference and not the total.
    const int before = calls_->load();
    const std::string answer = exchange({std::string(c.method) + " /api/clear_server HTTP/1.0\r\n" +
                                         c.headers + "Content-Length: 2\r\n\r\n{}"});
    EXPECT_EQ(calls_->load() - before, c.reaches ? 1 : 0) << c.name;
    EXPECT_EQ(answer.rfind(c.reaches ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 403 Forbidden\r\n", 0),
              0u)
        << c.name << ": " << answer;
  }
}

TEST_F(ServiceTest, BareLineFeedsEndTheHead) {
  static const char* const kRequests[] = {
      "GET /api/status HTTP/1.0\n\n",
      "GET /api/status HTTP/1.0\nUser-Agent: printf\n\n",
      "GET /api/status HTTP/1.0\r\nUser-Agent: mixed\n\r\n",
  };
  for (const char* request : kRequests) {
    const std::string answer = exchange({request});
    // The third request ends its last header in a bare LF and its blank line in CR LF, a mix that
    // find_head_end accepts as well.
    EXPECT_TRUE(starts_with(answer, "HTTP/1.0 200 OK\r\n")) << request << answer;
    EXPECT_NE(answer.find("{\"method\": \"GET\"}"), std::string::npos) << answer;
  }
}

TEST_F(ServiceTest, GetIsAnsweredWithoutWaitingForItsBody) {
  // The body is declared but never sent; the answer comes all the same.
  const std::string answer =
      exchange({"GET /api/status HTTP/1.0\r\nContent-Length: 10\r\n\r\n"});
  // Ten bytes are still owed, so the service drains after answering. It shuts its sending side
  // first, which ends the read here at once instead of after the drain's two seconds.
  EXPECT_TRUE(starts_with(answer, "HTTP/1.0 200 OK\r\n")) << answer;
}

TEST_F(ServiceTest, LongBodyIsRefusedOnItsLengthAlone) {
  // Only the head is sent: the refusal cannot wait for the body.
  const int before = calls_->load();
  // 1048577 is kMaxBodySize plus one, the smallest length that is refused.
  const std::string refused =
      exchange({"POST /api/clear_server HTTP/1.0\r\nContent-Length: 1048577\r\n\r\n"});
  EXPECT_TRUE(starts_with(refused, "HTTP/1.0 413 Request Entity Too Large\r\n")) << refused;

  // This length does not fit in 32 bits. Where size_t has 64 it is still a valid number, so it
  // gets a 413 and not the silence of a bad length.
  const std::string huge =
      exchange({"POST /api/clear_server HTTP/1.0\r\nContent-Length: 600000000000\r\n\r\n"});
  EXPECT_TRUE(starts_with(huge, "HTTP/1.0 413 ")) << huge;
  EXPECT_EQ(calls_->load(), before) << "a refused body reaches no handler";

  // A peer that sends its long body all the same, far more than the socket
  // buffers hold, can write all of it and then read the refusal.
  const std::string sent_anyway =
      exchange({"POST /api/clear_server HTTP/1.0\r\nContent-Length: 33554432\r\n\r\n",
                std::string(32 * 1024 * 1024, 'x')});
  // exchange writes everything before it reads. Without the drain in finish_unread, closing with
  // unread bytes could reset the connection and fail the write or lose the refusal. Only 80
  // characters are printed on failure, in case the answer is long.
  EXPECT_TRUE(starts_with(sent_anyway, "HTTP/1.0 413 ")) << sent_anyway.substr(0, 80);

  // A body of exactly 1 MiB is still read whole and answered.
  const std::string body(1024 * 1024, 'x');
  // The limit itself is allowed, as the service refuses only lengths above it. The size echoed by
  // the handler shows that no byte was lost over the many reads this takes.
  const std::string answer = exchange(
      {"POST /api/unknown HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
       "\r\n\r\n" + body});
  EXPECT_NE(answer.find("\r\n\r\n{\"body\": 1048576}"), std::string::npos)
      << answer.substr(0, 200);
}

TEST_F(ServiceTest, EveryRequestWithoutAnswerLeavesOneLineOnStandardError) {
  static const struct {
    const char* name;
    std::string request;
    bool give_up;   // the peer closes its side after sending
    // A fragment that only the expected reason contains: "2 of 9" counts the two bytes of {} that
    // arrived against the nine declared.
    const char* says;
  } kCases[] = {
      {"peer closed in the head", "GET /api/status HTTP/1.0\r\nHo", true, "closed"},
      {"handler without answer", "GET /silent HTTP/1.0\r\n\r\n", false, "no answer"},
      {"peer closed in the body",
       "POST /api/clear_server HTTP/1.0\r\nContent-Length: 9\r\n\r\n{}", true, "2 of 9"},
      {"time-out", "GET /api/status HTTP/1.0\r\nHost: x", false, "time"},
      {"bad length", "POST /api/clear_server HTTP/1.0\r\nContent-Length: 1x\r\n\r\n", false,
       "Content-Length '1x'"},
      {"terminal escapes", "POST /api/x HTTP/1.0\r\nContent-Length: \x1b[2J\x07\r\n\r\n", false,
       "Content-Length '\\x1b[2J\\x07'"},
  };
  for (const auto& c : kCases) {
    testing::internal::CaptureStderr();
    const std::string answer = c.give_up ? exchange_and_give_up(c.request) : exchange({c.request});
    // Can be read as soon as the exchange is over: in these cases the service writes its report
    // before its Connection object goes and closes the socket.
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, "") << c.name;
    EXPECT_TRUE(starts_with(said, "launcher: ")) << c.name << ": " << said;
    // One line per request, so text taken from the request must not bring line ends of its own.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.name << ": " << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
    // The closing newline is left out, being the one control character allowed.
    for (char byte : said.substr(0, said.size() - 1)) {
      // Bytes of 0x80 and above fail either way: they are negative where char is signed, and not
      // below 0x7F where it is unsigned.
      EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << c.name << ": " << said;
    }
  }
}

TEST(ServiceBinding, NeverSharesAPortWhereAnotherSocketListens) {
  asio::io_context io;
  // This constructor opens, binds and listens in one step, so the port is in use from here until
  // the end of the test.
  tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const int held = holder.local_endpoint().port();

  // With the held port as the only candidate, bind runs out of ports and returns null.
  EXPECT_EQ(HttpService::bind({held}), nullptr);
  // The taken port is passed over and the next candidate, 0, lets the system choose. No thread
  // serves this one, so it can be destroyed normally.
  auto service = HttpService::bind({held, 0});
  ASSERT_NE(service, nullptr);
  EXPECT_NE(service->port(), held);
  // port() gives the number the system chose, not the 0 that was asked for.
  EXPECT_NE(service->port(), 0);
}

}  // namespace
}  // namespace launcher
