// The framing of every answer of the control service: HTTP/1.0, then Server,
// Date, Content-Type and Content-Length in this order, ETag after them when
// the answer has one, a blank line and the body; the connection closes after
// it. A 304 has neither Content-Type nor Content-Length, and no body. Pure
// functions; safe from any thread.
#ifndef LAUNCHER_HTTP_HTTP_RESPONSE_H_
#define LAUNCHER_HTTP_HTTP_RESPONSE_H_

#include <chrono>
#include <string>
#include <string_view>

namespace launcher {

inline constexpr std::string_view kServerName = "TalvikPanel/1.0";

struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string etag = {};  // quoted; none when empty
};

// "Tue, 15 Dec 2026 03:22:27 GMT"
std::string http_date(std::chrono::system_clock::time_point when);

std::string frame_reply(const Reply& reply, std::chrono::system_clock::time_point now);

// A short HTML page for 400, 403, 413 and 501.
Reply error_reply(int status);

}  // namespace launcher

#endif  // LAUNCHER_HTTP_HTTP_RESPONSE_H_
