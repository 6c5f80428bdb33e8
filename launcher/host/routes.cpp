/*
 * Turns each HTTP request into a call on the panel and the result into a reply. answer_request
 * looks the request up in kRoutes: a GET by its path without the query, a POST by the last segment
 * of its path alone. A failed action is still a 200 reply with its message in JSON, while a GET
 * route that throws ends in NoAnswer. Routes that scan the event database first take one of two
 * places shared by the request threads. The to_json overloads give the panel's results the form
 * the page reads.
 */
#include "launcher/host/routes.h"

#include <array>
#include <exception>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "launcher/host/constants.h"
#include "launcher/http/entity_tag.h"
#include "launcher/http/form_query.h"
#include "launcher/http/http_service.h"
#include "launcher/http/route_slots.h"
#include "launcher/text/utf8.h"

namespace launcher {

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Two analyses at once keep both cores busy; more only slow each other down
// and hold more memory.
RouteSlots& slow_route_slots() {
  // Built on first use, which the language makes safe between threads, and then shared by all
  // requests.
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
    // Held for this block only, so the place is free again before the trim and a waiting request
    // can start. If the route throws, the place is given back too, but the trim is skipped.
    const RouteSlots::Place place = slow_route_slots().take();
    reply = route();
  }
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  return reply;
}

Reply json_reply(const Json& value) { return {200, std::string(kJson), to_json_text(value)}; }

Reply page(const RouteContext& context, const HttpRequest&) {
  return {200, std::string(kHtml), context.page};
}

Reply status(const RouteContext& context, const HttpRequest&) {
  return json_reply(to_json(context.panel.status()));
}

Reply supervision(const RouteContext& context, const HttpRequest&) {
  return json_reply(to_json(context.panel.supervision()));
}

// A console is sent with the tag of its state; asked again with that tag in
// If-None-Match, it answers 304 without the text while nothing has changed,
// so a console that is quiet costs a poll almost nothing.
template <ConsoleStream stream>
Reply console(const RouteContext& context, const HttpRequest& request) {
  std::string held;
  auto tagged = context.panel.console_unless(stream, [&](std::string_view tag) {
    if (!request.if_none_match || !if_none_match_covers(*request.if_none_match, tag)) return false;
    // Copied while the callback runs, since the view may not outlive it; the 304 below repeats
    // this tag.
    held = tag;
    return true;
  });
  if (!tagged) return {304, {}, {}, std::move(held)};
  return {200, std::string(kText), std::move(tagged->text), std::move(tagged->tag)};
}

Reply analyse(const RouteContext& context, const HttpRequest&) {
  return slow_route([&] { return json_reply(context.panel.analyse()); });
}

Reply profile(const RouteContext& context, const HttpRequest& request) {
  return slow_route([&] { return json_reply(context.panel.profile(query_name(request.target))); });
}

Reply live_card(const RouteContext& context, const HttpRequest&) {
  // Takes no place, so this request does not queue behind two running analyses.
  return json_reply(context.panel.live_card());
}

// An action's result in its JSON form; whatever the action throws is its
// failure message.
template <typename Action>
Reply action_reply(Action action) {
  ActionResult result;
  try {
    result = action();
  } catch (const std::exception& failure) {
    result = ActionResult::failure(failure.what());
  }
  // The status is 200 either way: a failure shows only in the ok and msg members.
  return json_reply(to_json(result));
}

// The member function is a template argument, so each action becomes a function of its own that
// the constexpr table can name.
template <ActionResult (Panel::*run)()>
Reply action(const RouteContext& context, const HttpRequest&) {
  return action_reply([&] { return (context.panel.*run)(); });
}

// The text of a member of the body: a string as it is, null or absent as the
// empty text, any other value in its JSON form.
std::string member_text(const std::string& body, std::string_view name) {
  // An empty body counts as an empty object, so the member reads as absent and gives the empty
  // text.
  const Json request = body.empty() ? Json::object() : parse_request_json(body);
  // Asked for cmd, the body {"cmd": 5} gives the text 5 and {"cmd": null} the empty text, while
  // [1] throws here; the routes that call this turn the exception into a failure message.
  if (!request.is_object()) throw std::invalid_argument("request body is not a JSON object");
  const auto member = request.find(name);
  if (member == request.end() || member->is_null()) return {};
  if (member->is_string()) return member->get<std::string>();
  return to_json_text(*member);
}

Reply send_server(const RouteContext& context, const HttpRequest& request) {
  // member_text is called inside the lambda, so a body it rejects becomes a failure reply instead
  // of an exception that leaves the route.
  return action_reply([&] { return context.panel.send_server(member_text(request.body, "cmd")); });
}

Reply restore_world(const RouteContext& context, const HttpRequest& request) {
  return action_reply(
      [&] { return context.panel.restore_world(member_text(request.body, "name")); });
}

// The export's message, with the file's path beside it once written.
Reply export_csv(const RouteContext& context, const HttpRequest& request) {
  return slow_route([&] {
    Json json;
    // Caught inside slow_route's callable, so the memory is handed back after a failed export as
    // well.
    try {
      const CsvExport result = context.panel.export_csv(member_text(request.body, "what"),
                                                        member_text(request.body, "name"));
      json = {{"ok", result.ok}, {"msg", result.msg}};
      if (result.path) json["path"] = *result.path;
    } catch (const std::exception& failure) {
      json = to_json(ActionResult::failure(failure.what()));
    }
    return json_reply(json);
  });
}

// GET rows hold the full path, POST rows the bare action name that action_name returns; a POST row
// with a slash in it would never match.
constexpr std::array kRoutes = {
    Route{"GET", "/", page},
    Route{"GET", "/api/status", status},
    Route{"GET", "/api/server_console", console<ConsoleStream::SERVEUR>},
    Route{"GET", "/api/tools_console", console<ConsoleStream::TOOLS>},
    Route{"GET", "/api/analyse", analyse},
    Route{"GET", "/api/profile", profile},
    Route{"GET", "/api/supervision", supervision},
    Route{"GET", "/api/live_card", live_card},
    Route{"POST", "start_objectif", action<&Panel::start_objectif>},
    Route{"POST", "start_survie", action<&Panel::start_survie>},
    Route{"POST", "start_server", action<&Panel::start_server>},
    Route{"POST", "stop_server", action<&Panel::stop_server>},
    Route{"POST", "delete_world", action<&Panel::delete_world>},
    Route{"POST", "start_tools", action<&Panel::start_tools>},
    Route{"POST", "stop_tools", action<&Panel::stop_tools>},
    Route{"POST", "clear_server", action<&Panel::clear_server>},
    Route{"POST", "clear_tools", action<&Panel::clear_tools>},
    Route{"POST", "objective_window", action<&Panel::objective_window>},
    Route{"POST", "add_shortcut", action<&Panel::add_shortcut>},
    Route{"POST", "send_server", send_server},
    Route{"POST", "restore_world", restore_world},
    Route{"POST", "accept_eula", action<&Panel::accept_eula>},
    Route{"POST", "cancel_restart", action<&Panel::cancel_restart>},
    Route{"POST", "export_csv", export_csv},
};

// Compares both texts exactly, case included. The pointer leads into kRoutes and stays valid for
// the whole program; null means no such route.
const Route* find_route(std::string_view method, std::string_view path) {
  for (const Route& route : kRoutes) {
    if (route.method == method && route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace

std::span<const Route> panel_routes() { return kRoutes; }

// Without a question mark, find returns npos and substr keeps the whole target. The result is a
// view into target and must not outlive it.
std::string_view route_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view action_name(std::string_view target) {
  // The query is cut first, so a slash inside it does not count: /api/stop_server?x=a/b gives
  // stop_server. A path that ends in a slash gives an empty name, which matches no route.
  const std::string_view path = route_path(target);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Reply answer_request(const RouteContext& context, const HttpRequest& request) {
  if (request.method == "GET") {
    const Route* route = find_route("GET", route_path(request.target));
    // An unknown path is answered with an empty object and status 200, not with an error.
    if (!route) return {200, std::string(kJson), "{}"};
    try {
      return route->answer(context, request);
    } catch (const std::exception& failure) {
      // Rethrown with the target in front, so the message tells which request failed.
      throw NoAnswer(std::string("GET ") + request.target + ": " + failure.what());
    }
  }
  if (request.method == "POST") {
    // Checked before the lookup, so such a body gets no answer even when the action is unknown.
    if (!is_valid_utf8(request.body)) throw NoAnswer("request body is not valid UTF-8");
    const Route* route = find_route("POST", action_name(request.target));
    if (!route) return json_reply(to_json(ActionResult::failure("action inconnue")));
    return route->answer(context, request);
  }
  return error_reply(501);
}

Json to_json(const ActionResult& result) {
  Json json = {{"ok", result.ok}};
  // Left out, rather than sent as null, when the result has no message.
  if (result.msg) json["msg"] = *result.msg;
  return json;
}

Json to_json(const PanelStatus& status) {
  return {{"server", status.server},
          {"tools", status.tools},
          {"mode", to_text(status.mode)},
          {"dashboard", status.dashboard}};
}

namespace {

Json to_json(const SupervisionState::Child& child) {
  Json restart_in = nullptr;
  if (child.restart_in) {
    // Rounded up, so a wait of 1200 ms is sent as 2 and one of 1 ms as 1: zero is not shown while
    // time remains. Without a pending restart the member stays null.
    restart_in = std::chrono::ceil<std::chrono::seconds>(*child.restart_in).count();
  }
  return {{"restart_in", restart_in}, {"gave_up", child.gave_up}};
}

}  // namespace

Json to_json(const SupervisionState& state) {
  // Members with nothing to report are sent as null, so the page finds the same five keys in each
  // answer.
  Json eula = nullptr;
  if (state.eula) {
    eula = {{"mode", to_text(state.eula->mode)},
            {"file", state.eula->file},
            {"address", state.eula->address}};
  }
  Json disk_low = nullptr;
  if (state.disk_low_mb) disk_low = {{"free_mb", *state.disk_low_mb}};
  // Starts as an array, so that having no kept worlds is sent as [] and not as null.
  Json kept = Json::array();
  for (const KeptWorld& world : state.kept_worlds) {
    kept.push_back({{"name", world.name},
                    {"mode", to_text(world.mode)},
                    {"time", world.time},
                    {"size", world.size}});
  }
  return {{"server", to_json(state.server)},
          {"tools", to_json(state.tools)},
          {"eula", eula},
          {"disk_low", disk_low},
          {"kept_worlds", kept}};
}

std::string build_page(std::string_view page_template) {
  constexpr std::string_view kPlaceholder = "%DASH%";
  std::string page;
  for (std::size_t pos = 0;;) {
    const std::size_t found = page_template.find(kPlaceholder, pos);
    // After the last placeholder, found is npos and substr cuts the oversized length to the rest
    // of the text. For a%DASH%b the first pass appends a and the address and moves pos to 7; the
    // second appends b and stops.
    page.append(page_template.substr(pos, found - pos));
    if (found == std::string_view::npos) break;
    page.append(DASHBOARD_URL);
    // Continues behind the placeholder in the template, so the inserted address is not searched
    // itself.
    pos = found + kPlaceholder.size();
  }
  return page;
}

}  // namespace launcher
