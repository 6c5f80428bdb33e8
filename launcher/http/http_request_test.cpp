/*
 * Tests the two steps of reading a request head apart from any socket. find_head_end is given
 * whole, partial and mixed-ending data and must return the offset just past the blank line, or
 * npos. parse_request_head is given complete heads and must sort them into good, unreadable and
 * bad-length ones, with the fields copied as sent.
 */
#include "launcher/http/http_request.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

// Each row is one complete head and its expected outcome. The chunked row shows that
// Transfer-Encoding leaves the length at 0 when there is no Content-Length.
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
    // After a problem the length has no meaning, so the 0 in those rows is not compared.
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

  ParsedHead bare = parse_request_head("GET / HTTP/1.0\r\n\r\n");
  // A missing header gives an empty optional, which differs from a header sent with an empty
  // value.
  EXPECT_FALSE(bare.request.host.has_value());
  EXPECT_FALSE(bare.request.origin.has_value());
  EXPECT_FALSE(bare.request.if_none_match.has_value());

  ParsedHead conditional =
      parse_request_head("GET /api/tools_console HTTP/1.1\r\nif-none-match: \"a-1\", W/\"b\"\r\n\r\n");
  // The lower-case header name is found as well, and the list of tags stays one unsplit string
  // with its quotes.
  EXPECT_EQ(conditional.request.if_none_match, "\"a-1\", W/\"b\"");
}

TEST(HttpRequestHead, HeadEndsAtTheFirstBlankLineWhateverTheLineEnds) {
  constexpr std::size_t kNone = std::string_view::npos;
  static const struct {
    const char* name;
    std::string_view data;
    // Counted from the start of the data: "GET / HTTP/1.0" is 14 characters, so with CR LF CR LF
    // after it the head ends at 18.
    std::size_t end;
  } kCases[] = {
      {"crlf", "GET / HTTP/1.0\r\n\r\nbody", 18},
      {"bare lf", "GET / HTTP/1.0\n\nbody", 16},
      {"lf then crlf", "GET / HTTP/1.0\r\nHost: a\n\r\n", 26},
      {"crlf then lf", "GET / HTTP/1.0\r\n\n", 17},
      {"unfinished", "GET / HTTP/1.0\r\nHost: a\r\n", kNone},
      {"lone crs end nothing", "GET / HTTP/1.0\r\r\r\r", kNone},
      {"nothing yet", "", kNone},
  };
  for (const auto& c : kCases) EXPECT_EQ(find_head_end(c.data), c.end) << c.name;
  // A search resumed near the end finds a blank line that arrived in pieces.
  EXPECT_EQ(find_head_end("GET / HTTP/1.0\r\n\r\n", 15), 18u);
  // Index 14 is the first of the two LFs. A search from 15 would see only the second and find
  // nothing, so a resumed search has to step back over the last bytes.
  EXPECT_EQ(find_head_end("GET / HTTP/1.0\n\n", 14), 16u);
}

TEST(HttpRequestHead, BareLineFeedsReadLikeCrLf) {
  ParsedHead parsed =
      parse_request_head("POST /api/x?y=1 HTTP/1.0\nHost: 127.0.0.1:8090\nContent-Length: 7\n\n");
  ASSERT_EQ(parsed.problem, HeadProblem::none);
  EXPECT_EQ(parsed.request.method, "POST");
  EXPECT_EQ(parsed.request.target, "/api/x?y=1");
  EXPECT_EQ(parsed.request.host, "127.0.0.1:8090");
  EXPECT_EQ(parsed.content_length, 7u);
  // Line ends may change within one head; here the blank line itself is a bare LF after a CR LF.
  EXPECT_EQ(parse_request_head("GET / HTTP/1.0\r\nA: b\nC: d\r\n\n").problem, HeadProblem::none);
}

}  // namespace
}  // namespace launcher
