// The framing of a request head: where it ends, whatever its line ends, and
// what the parser takes from it; and the log text made of what a client sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/http/http_log.h"
#include "launcher/http/http_request.h"

using namespace launcher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The search resumed after each piece finds what one search finds.
  const std::size_t end = find_head_end(bytes);
  if (end != std::string_view::npos && (end > size || end < 2)) std::abort();
  std::size_t searched = 0;
  std::size_t found = std::string_view::npos;
  for (std::size_t arrived = 0; arrived < size && found == std::string_view::npos;) {
    arrived = std::min(size, arrived + 1 + static_cast<std::size_t>(data[arrived] % 7));
    found = find_head_end(bytes.substr(0, arrived), searched);
    searched = arrived < 2 ? 0 : arrived - 2;
  }
  if (found != end) std::abort();

  const ParsedHead head = parse_request_head(end == std::string_view::npos ? bytes : bytes.substr(0, end));
  if (head.problem == HeadProblem::none && head.request.method.empty()) std::abort();

  for (const char c : printable(bytes)) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
  return 0;
}
