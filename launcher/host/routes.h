// What the control service answers: the request guard, the GET routes and the
// POST dispatch of actions. No socket here, so every rule can be tested on
// plain values.
//
// Thread-safe as far as Panel is: each request thread calls handle_request.
#ifndef LAUNCHER_HOST_ROUTES_H_
#define LAUNCHER_HOST_ROUTES_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "launcher/host/http_request.h"
#include "launcher/host/http_response.h"
#include "launcher/host/json_text.h"
#include "launcher/host/panel.h"

namespace launcher {

struct ServiceContext {
  Panel& panel;
  std::string page;  // the page with the dashboard address in place
  int port;          // the port the service is bound to
};

// A request that gets no answer at all: the connection is closed and the
// reason goes to standard error.
class NoAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws NoAnswer; never lets another exception through.
Reply handle_request(const ServiceContext& context, const HttpRequest& request);

// The route of a GET: the target up to its first "?".
std::string_view route_path(std::string_view target);
// The action of a POST: what follows the last "/" of the route path.
std::string_view action_name(std::string_view target);

// A browser page of another site must not drive the panel: a Host header, when
// sent, names this service; an Origin header of a POST, when sent, is the
// panel's own page.
bool host_allowed(const std::optional<std::string>& host, int port);
bool origin_allowed(const std::optional<std::string>& origin, int port);

Json to_json(const ActionResult& result);
Json to_json(const PanelStatus& status);

// The page text with every "%DASH%" replaced by the dashboard address.
std::string build_page(std::string_view page_template);

}  // namespace launcher

#endif  // LAUNCHER_HOST_ROUTES_H_
