/*
 * Builds the bytes of an answer from a Reply, and the HTML replies for errors. frame_reply joins
 * status line, headers and body into one string, with the time passed in by its caller.
 * error_reply takes its title from the same phrases as the status line, so the two agree.
 */
#include "launcher/http/http_response.h"

#include <ctime>

namespace launcher {

namespace {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 413: return "Request Entity Too Large";
    case 501: return "Not Implemented";
    // A status without an entry still gets a phrase, so the status line stays complete.
    default: return "Error";
  }
}

}  // namespace

std::string http_date(std::chrono::system_clock::time_point when) {
  // Fixed English names, as HTTP requires; strftime would take them from the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
#ifdef _WIN32
  // The Windows function takes its arguments in the opposite order to gmtime_r.
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char buffer[40];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as Dec 2026.
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return buffer;
}

std::string frame_reply(const Reply& reply, std::chrono::system_clock::time_point now) {
  std::string out;
  out.reserve(160 + reply.body.size());
  out += "HTTP/1.0 ";
  out += std::to_string(reply.status);
  out += ' ';
  out += reason_phrase(reply.status);
  out += "\r\nServer: ";
  out += kServerName;
  out += "\r\nDate: ";
  out += http_date(now);
  if (reply.status != 304) {
    out += "\r\nContent-Type: ";
    out += reply.content_type;
    out += "\r\nContent-Length: ";
    out += std::to_string(reply.body.size());
  }
  if (!reply.etag.empty()) {
    out += "\r\nETag: ";
    out += reply.etag;
  }
  out += "\r\n\r\n";
  // A body set on a 304 is dropped.
  if (reply.status != 304) out += reply.body;
  return out;
}

Reply error_reply(int status) {
  const std::string title = std::to_string(status) + " " + std::string(reason_phrase(status));
  return {status, "text/html; charset=utf-8",
          "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" + title +
              "</h1></body></html>\n"};
}

}  // namespace launcher
