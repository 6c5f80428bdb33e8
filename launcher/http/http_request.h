// Reading of one HTTP request head: the request line and headers are parsed
// by Beast (bare LF line ends are accepted, as HTTP/1.1 lets a recipient
// do); the Content-Length rule is the panel's own (absent or empty is 0,
// anything but a whole number of zero or more is refused without an answer).
// Pure functions; safe from any thread.
#ifndef LAUNCHER_HTTP_HTTP_REQUEST_H_
#define LAUNCHER_HTTP_HTTP_REQUEST_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

struct HttpRequest {
  std::string method;  // as sent: "GET", "POST", "PUT"...
  std::string target;  // as sent, query included
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::string body;
  std::optional<std::string> if_none_match = std::nullopt;
};

enum class HeadProblem {
  none,
  bad_request,         // request line or headers unreadable: 400
  bad_content_length,  // no answer at all
};

struct ParsedHead {
  HeadProblem problem = HeadProblem::none;
  HttpRequest request;
  std::size_t content_length = 0;
  std::string content_length_text;  // as sent, for the error report
};

inline constexpr std::size_t kMaxHeadSize = 64 * 1024;

// The longest body a POST may carry; a longer one is refused with 413 on its
// Content-Length alone.
inline constexpr std::size_t kMaxBodySize = 1024 * 1024;

// Where the head of a request ends: the offset just past the first blank
// line, whether its lines end in CR LF or in a bare LF; npos while there is
// none. The search may start at `from` when nothing before it has changed.
std::size_t find_head_end(std::string_view data, std::size_t from = 0);

// `head` runs up to and including the blank line that ends the headers; its
// lines may end in CR LF or in a bare LF.
ParsedHead parse_request_head(std::string_view head);

}  // namespace launcher

#endif  // LAUNCHER_HTTP_HTTP_REQUEST_H_
