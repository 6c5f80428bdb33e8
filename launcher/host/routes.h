// What the panel answers: one table of method, path and handler for every GET
// route and every POST action, and the handler that the HTTP service calls
// for each request it lets through. No socket here, so every route can be
// tested on plain values.
//
// Thread-safe as far as Panel is: each request thread calls the handler.
#ifndef LAUNCHER_HOST_ROUTES_H_
#define LAUNCHER_HOST_ROUTES_H_

#include <span>
#include <string>
#include <string_view>

#include "launcher/host/panel.h"
#include "launcher/http/http_request.h"
#include "launcher/http/http_response.h"
#include "launcher/text/json_text.h"

namespace launcher {

// What a route may use: the panel, and the page with the dashboard address
// in place.
struct RouteContext {
  Panel& panel;
  const std::string& page;
};

struct Route {
  std::string_view method;  // "GET" or "POST"
  // A GET's path, compared exactly with the target up to its first "?"; a
  // POST's action, compared exactly with the last segment of that path.
  std::string_view path;
  // Throws NoAnswer for a request that gets no answer.
  Reply (*answer)(const RouteContext& context, const HttpRequest& request);
};

std::span<const Route> panel_routes();

// The answer to a request that the service let through: the route's, "{}"
// for a GET and "action inconnue" for a POST without one, 501 for any other
// method. Throws NoAnswer (a GET whose route failed, a POST body that is not
// UTF-8); never lets another exception through.
Reply answer_request(const RouteContext& context, const HttpRequest& request);

// The route of a GET: the target up to its first "?".
std::string_view route_path(std::string_view target);
// The action of a POST: what follows the last "/" of the route path.
std::string_view action_name(std::string_view target);

Json to_json(const ActionResult& result);
Json to_json(const PanelStatus& status);
Json to_json(const SupervisionState& state);

// The page text with every "%DASH%" replaced by the dashboard address.
std::string build_page(std::string_view page_template);

}  // namespace launcher

#endif  // LAUNCHER_HOST_ROUTES_H_
