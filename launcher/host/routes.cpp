#include "launcher/host/routes.h"

#include <exception>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "launcher/host/constants.h"
#include "launcher/host/entity_tag.h"
#include "launcher/host/form_query.h"
#include "launcher/host/http_slots.h"
#include "launcher/text/utf8.h"

namespace launcher {

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Two analyses at once keep both cores busy; more only slow each other down
// and hold more memory.
RouteSlots& slow_route_slots() {
  static RouteSlots slots(2);
  return slots;
}

// Runs a route that scans the event database in one of the places, then
// hands the memory it used back to the system: the allocator would keep it
// for this thread's arena, and many threads keep a lot.
template <typename Route>
Reply slow_route(Route route) {
  Reply reply;
  {
    const RouteSlots::Place place = slow_route_slots().take();
    reply = route();
  }
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  return reply;
}

Reply json_reply(const Json& value) { return {200, std::string(kJson), to_json_text(value)}; }

// A console is sent with the tag of its state; asked again with that tag in
// If-None-Match, it answers 304 without the text while nothing has changed,
// so a console that is quiet costs a poll almost nothing.
Reply console_reply(const Panel& panel, ConsoleStream stream, const HttpRequest& request) {
  std::string held;
  auto tagged = panel.console_unless(stream, [&](std::string_view tag) {
    if (!request.if_none_match || !if_none_match_covers(*request.if_none_match, tag)) return false;
    held = tag;
    return true;
  });
  if (!tagged) return {304, {}, {}, std::move(held)};
  return {200, std::string(kText), std::move(tagged->text), std::move(tagged->tag)};
}

Reply handle_get(const ServiceContext& context, const HttpRequest& request) {
  const std::string_view target = request.target;
  const std::string_view path = route_path(target);
  Panel& panel = context.panel;
  if (path == "/") return {200, std::string(kHtml), context.page};
  if (path == "/api/status") return json_reply(to_json(panel.status()));
  if (path == "/api/server_console") return console_reply(panel, ConsoleStream::SERVEUR, request);
  if (path == "/api/tools_console") return console_reply(panel, ConsoleStream::TOOLS, request);
  if (path == "/api/analyse") return slow_route([&] { return json_reply(panel.analyse()); });
  if (path == "/api/profile") {
    return slow_route([&] { return json_reply(panel.profile(query_name(target))); });
  }
  return {200, std::string(kJson), "{}"};
}

// The text of the `cmd` member: a string as it is, null or absent as the
// empty text, any other value in its JSON form.
std::string command_text(const std::string& body) {
  const Json request = body.empty() ? Json::object() : parse_request_json(body);
  if (!request.is_object()) throw std::invalid_argument("request body is not a JSON object");
  const auto cmd = request.find("cmd");
  if (cmd == request.end() || cmd->is_null()) return {};
  if (cmd->is_string()) return cmd->get<std::string>();
  return to_json_text(*cmd);
}

ActionResult run_action(Panel& panel, std::string_view name, const std::string& body) {
  if (name == "send_server") return panel.send_server(command_text(body));
  if (const PanelAction* action = find_action(name)) return (panel.*action->run)();
  return ActionResult::failure("action inconnue");
}

Reply handle_post(const ServiceContext& context, const HttpRequest& request) {
  if (!is_valid_utf8(request.body)) throw NoAnswer("request body is not valid UTF-8");
  ActionResult result;
  try {
    result = run_action(context.panel, action_name(request.target), request.body);
  } catch (const std::exception& failure) {
    result = ActionResult::failure(failure.what());
  }
  return json_reply(to_json(result));
}

}  // namespace

std::string_view route_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view action_name(std::string_view target) {
  const std::string_view path = route_path(target);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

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

Reply handle_request(const ServiceContext& context, const HttpRequest& request) {
  const bool is_get = request.method == "GET";
  const bool is_post = request.method == "POST";
  if (!host_allowed(request.host, context.port) ||
      (is_post && !origin_allowed(request.origin, context.port))) {
    return error_reply(403);
  }
  if (is_get) {
    try {
      return handle_get(context, request);
    } catch (const std::exception& failure) {
      throw NoAnswer(std::string("GET ") + request.target + ": " + failure.what());
    }
  }
  if (is_post) return handle_post(context, request);
  return error_reply(501);
}

Json to_json(const ActionResult& result) {
  Json json = {{"ok", result.ok}};
  if (result.msg) json["msg"] = *result.msg;
  return json;
}

Json to_json(const PanelStatus& status) {
  return {{"server", status.server},
          {"tools", status.tools},
          {"mode", to_text(status.mode)},
          {"dashboard", status.dashboard}};
}

std::string build_page(std::string_view page_template) {
  constexpr std::string_view kPlaceholder = "%DASH%";
  std::string page;
  for (std::size_t pos = 0;;) {
    const std::size_t found = page_template.find(kPlaceholder, pos);
    page.append(page_template.substr(pos, found - pos));
    if (found == std::string_view::npos) break;
    page.append(DASHBOARD_URL);
    pos = found + kPlaceholder.size();
  }
  return page;
}

}  // namespace launcher
