/*
 * Feeds complete request heads, blank line included, to parse_request_head and checks the problem
 * it reports and the fields it fills. One table covers the length rule and malformed heads; a
 * second test covers the values taken from a good head.
 */
#include "launcher/host/http_request.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

// A bad length is kept apart from a bad request because the service treats them differently: a
// malformed head gets a 400, a POST with a bad length gets no answer, and a GET carries on as if
// the length were 0.
TEST(HttpRequestHead, ContentLengthRule) {
  static const struct {
    const char* name;
    const char* head;
    HeadProblem problem;
    std::size_t length;
  } kCases[] = {
      {"absent", "POST /api/x HTTP/1.0\r\n\r\n", HeadProblem::none, 0},
      {"empty", "POST /api/x HTTP/1.0\r\nContent-Length:\r\n\r\n", HeadProblem::none, 0},
      {"blank", "POST /api/x HTTP/1.0\r\nContent-Length:   \r\n\r\n", HeadProblem::none, 0},
      {"number", "POST /api/x HTTP/1.0\r\nContent-Length: 12\r\n\r\n", HeadProblem::none, 12},
      {"any letter case", "POST /api/x HTTP/1.0\r\ncontent-LENGTH: 3\r\n\r\n", HeadProblem::none,
       3},
      {"first of two wins", "POST /x HTTP/1.0\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\n",
       HeadProblem::none, 2},
      {"letters", "POST /api/x HTTP/1.0\r\nContent-Length: abc\r\n\r\n",
       HeadProblem::bad_content_length, 0},
      {"negative", "POST /api/x HTTP/1.0\r\nContent-Length: -1\r\n\r\n",
       HeadProblem::bad_content_length, 0},
      {"fraction", "POST /api/x HTTP/1.0\r\nContent-Length: 1.5\r\n\r\n",
       HeadProblem::bad_content_length, 0},
      {"overflow", "POST /api/x HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       HeadProblem::bad_content_length, 0},
      {"chunked counts as no body",
       "POST /api/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadProblem::none, 0},
      {"garbage request line", "HELLO\r\n\r\n", HeadProblem::bad_request, 0},
      {"header without colon", "GET / HTTP/1.0\r\nnonsense\r\n\r\n", HeadProblem::bad_request, 0},
      {"bad version", "GET / HTTX/1.0\r\n\r\n", HeadProblem::bad_request, 0},
  };
  for (const auto& c : kCases) {
    ParsedHead parsed = parse_request_head(c.head);
    EXPECT_EQ(parsed.problem, c.problem) << c.name;
    // The length is compared only for accepted heads, so the 0 in the failing cases is a filler
    // and not a promise.
    if (c.problem == HeadProblem::none) {
      EXPECT_EQ(parsed.content_length, c.length) << c.name;
    }
  }
}

TEST(HttpRequestHead, TakesMethodTargetHostAndOrigin) {
  ParsedHead parsed = parse_request_head(
      "PUT /api/status?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8090\r\nOrigin: http://a.example\r\n\r\n");
  ASSERT_EQ(parsed.problem, HeadProblem::none);
  EXPECT_EQ(parsed.request.method, "PUT");
  EXPECT_EQ(parsed.request.target, "/api/status?x=1");
  EXPECT_EQ(parsed.request.host, "127.0.0.1:8090");
  EXPECT_EQ(parsed.request.origin, "http://a.example");

  // A missing header must stay distinguishable from an empty one, hence has_value and not a
  // comparison with empty text.
  ParsedHead bare = parse_request_head("GET / HTTP/1.0\r\n\r\n");
  EXPECT_FALSE(bare.request.host.has_value());
  EXPECT_FALSE(bare.request.origin.has_value());
}

}  // namespace
}  // namespace launcher
