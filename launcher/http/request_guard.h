// Which requests the loopback service lets through: a browser page of another
// site can reach 127.0.0.1 too (a form POST, a rebound host name), so a Host
// header, when sent, must name this service, and an Origin header of a POST,
// when sent, the service's own page. Local programs that send neither keep
// working. Pure functions; safe from any thread.
#ifndef LAUNCHER_HTTP_REQUEST_GUARD_H_
#define LAUNCHER_HTTP_REQUEST_GUARD_H_

#include <optional>
#include <string>

#include "launcher/http/http_request.h"

namespace launcher {

bool host_allowed(const std::optional<std::string>& host, int port);
bool origin_allowed(const std::optional<std::string>& origin, int port);

// Both checks as the service applies them: the Origin counts on a POST only.
bool request_allowed(const HttpRequest& request, int port);

}  // namespace launcher

#endif  // LAUNCHER_HTTP_REQUEST_GUARD_H_
