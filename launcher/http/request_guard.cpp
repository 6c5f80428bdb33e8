/*
 * Compares each header, when present, as a whole string and without regard to letter case, with
 * the loopback address and localhost, port included.
 */
#include "launcher/http/request_guard.h"

#include "launcher/text/ascii.h"

namespace launcher {

bool host_allowed(const std::optional<std::string>& host, int port) {
  if (!host) return true;
  const std::string suffix = ":" + std::to_string(port);
  return iequals(*host, "127.0.0.1" + suffix) || iequals(*host, "localhost" + suffix);
}

bool origin_allowed(const std::optional<std::string>& origin, int port) {
  if (!origin) return true;
  const std::string suffix = ":" + std::to_string(port);
  return iequals(*origin, "http://127.0.0.1" + suffix) ||
         iequals(*origin, "http://localhost" + suffix);
}

bool request_allowed(const HttpRequest& request, int port) {
  return host_allowed(request.host, port) &&
         (request.method != "POST" || origin_allowed(request.origin, port));
}

}  // namespace launcher
