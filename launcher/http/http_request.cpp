/*
 * Finds where a request head ends and turns a complete head into a ParsedHead. The head is first
 * rewritten with CR LF line ends; then its Content-Length lines are set aside and the rest goes to
 * a Beast parser. Beast's verdict comes first, so a head it rejects is a bad_request even when its
 * length is bad too. The length is read last, after the request fields are filled in, so a caller
 * that gets bad_content_length can still look at the method.
 */
#include "launcher/http/http_request.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <limits>

#include "launcher/text/ascii.h"

namespace launcher {

namespace http = boost::beast::http;

namespace {

std::optional<std::size_t> parse_length(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic wraps silently. With a 64-bit size_t
    // and the digit 6 the bound is 1844674407370955160, so a value of 1844674407370955161 is
    // refused.
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Every line end as CR LF, the form Beast reads.
std::string with_crlf_line_ends(std::string_view head) {
  std::string out;
  out.reserve(head.size() + 16);
  for (std::size_t i = 0; i < head.size(); ++i) {
    // Only a LF without its CR gains one; a lone CR stays as it is.
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) out += '\r';
    out += head[i];
  }
  return out;
}

}  // namespace

std::size_t find_head_end(std::string_view data, std::size_t from) {
  // A blank line is a LF followed by LF, or by CR LF.
  for (std::size_t lf = data.find('\n', from); lf != std::string_view::npos;
       lf = data.find('\n', lf + 1)) {
    if (lf + 1 < data.size() && data[lf + 1] == '\n') return lf + 2;
    if (lf + 2 < data.size() && data[lf + 1] == '\r' && data[lf + 2] == '\n') return lf + 3;
  }
  return std::string_view::npos;
}

ParsedHead parse_request_head(std::string_view raw_head) {
  ParsedHead parsed;
  const std::string normal = with_crlf_line_ends(raw_head);
  const std::string_view head = normal;

  // Content-Length lines are taken out before Beast sees the head: the panel
  // reads an empty value as 0 and refuses a bad one without any answer, where
  // Beast would reject both as malformed.
  std::string rest;
  std::optional<std::string_view> length_value;
  for (std::size_t pos = 0; pos < head.size();) {
    std::size_t end = head.find("\r\n", pos);
    end = end == std::string_view::npos ? head.size() : end + 2;
    const std::string_view line = head.substr(pos, end - pos);
    const std::size_t colon = line.find(':');
    // The request line, at position 0, goes to Beast even if it looks like this header.
    if (pos != 0 && colon != std::string_view::npos &&
        iequals(line.substr(0, colon), "content-length")) {
      std::string_view value = line.substr(colon + 1);
      if (value.ends_with("\r\n")) value.remove_suffix(2);
      // The first line wins; later ones are dropped too and do not reach Beast.
      if (!length_value) length_value = trim_blanks(value);
    } else {
      rest.append(line);
    }
    pos = end;
  }

  http::request_parser<http::empty_body> parser;
  // Twice the limit, because adding a CR before each bare LF can at most double a head.
  parser.header_limit(static_cast<std::uint32_t>(2 * kMaxHeadSize));
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(rest), ec);
  if ((ec && ec != http::error::need_more) || !parser.is_header_done()) {
    parsed.problem = HeadProblem::bad_request;
    return parsed;
  }

  const auto& message = parser.get();
  parsed.request.method = std::string(message.method_string());
  parsed.request.target = std::string(message.target());
  if (auto it = message.find(http::field::host); it != message.end()) {
    parsed.request.host = std::string(it->value());
  }
  if (auto it = message.find(http::field::origin); it != message.end()) {
    parsed.request.origin = std::string(it->value());
  }
  if (auto it = message.find(http::field::if_none_match); it != message.end()) {
    parsed.request.if_none_match = std::string(it->value());
  }

  if (length_value) {
    // Kept before the number is checked, so that a refusal can quote it.
    parsed.content_length_text = std::string(*length_value);
    std::optional<std::size_t> length = parse_length(*length_value);
    if (!length) {
      parsed.problem = HeadProblem::bad_content_length;
      return parsed;
    }
    parsed.content_length = *length;
  }
  return parsed;
}

}  // namespace launcher
