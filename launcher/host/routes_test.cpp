#include "launcher/host/routes.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "launcher/host/constants.h"
#include "launcher/http/http_service.h"
#include "launcher/sqlite_reading/test_database.h"
#include "launcher/text/system_text.h"

namespace launcher {
namespace {

// The members depend on each other in declaration order: panel_ takes logs_, its port probe counts
// in probes_, and context_ refers to panel_ and page_. Moving one above what it uses would hand
// out something not yet constructed.
class RoutesTest : public testing::Test {
 protected:
  // Fills the first five fields of the request and leaves if_none_match at its default, so a test
  // that needs a tag builds its own HttpRequest.
  Reply send(std::string method, std::string target, std::string body = {},
             std::optional<std::string> host = std::nullopt,
             std::optional<std::string> origin = std::nullopt) {
    HttpRequest request{std::move(method), std::move(target), std::move(host), std::move(origin),
                        std::move(body)};
    return answer_request(context_, request);
  }

  ConsoleLogs logs_;
  int probes_ = 0;
  // The work folder is the one that holds the executable. As this one does not exist, start_server
  // and start_tools stop at a missing file instead of launching a process.
  Panel panel_{logs_, PanelEnvironment{
                          .executable = "/nonexistent/launcher",
                          .python = "python",
                          .port_open = [this](int) {
                            // The probe claims that the port is open and counts the call. A status
                            // that asked it would show in probes_, while
                            // GetRoutesCompareThePathExactly expects "dashboard": false and a
                            // count of zero.
                            ++probes_;
                            return true;
                          },
                          .play_ready_sound = [] {},
                          .play_alert_sound = [] {},
                          .windows = {},
                          .overlay_platform = {.find_browser = [] { return std::string(); },
                                               .open_default = [](const std::string&) {
                                                 // This text comes back to the caller: PostDispatch
                                                 // expects it as "Echec: no browser" from
                                                 // /api/objective_window.
                                                 return std::optional<std::string>("no browser");
                                               }},
                      }};
  const std::string page_ = "<html>page</html>";
  RouteContext context_{panel_, page_};
};

// The query is cut off before the comparison, but nothing else is normalized: a trailing slash,
// another case or an escaped letter (%73 is "s") each miss the route. A POST action asked with GET
// misses as well.
TEST_F(RoutesTest, GetRoutesCompareThePathExactly) {
  static const struct {
    const char* target;
    const char* content_type;
    const char* body;
  } kCases[] = {
      {"/", "text/html; charset=utf-8", "<html>page</html>"},
      {"/?x=1", "text/html; charset=utf-8", "<html>page</html>"},
      {"/api/status", "application/json",
       R"({"server": "off", "tools": "off", "mode": "objectif", "dashboard": false})"},
      {"/api/status?x=1", "application/json",
       R"({"server": "off", "tools": "off", "mode": "objectif", "dashboard": false})"},
      {"/api/status/", "application/json", "{}"},
      {"/API/status", "application/json", "{}"},
      {"/api/%73tatus", "application/json", "{}"},
      {"/api/start_server", "application/json", "{}"},
      {"/index.html", "application/json", "{}"},
      {"/api/server_console", "text/plain; charset=utf-8", ""},
      {"/api/tools_console", "text/plain; charset=utf-8", ""},
      {"/api/supervision", "application/json",
       R"({"server": {"restart_in": null, "gave_up": false}, )"
       R"("tools": {"restart_in": null, "gave_up": false}, )"
       R"("eula": null, "disk_low": null, "kept_worlds": []})"},
      {"/api/live_card?t=1", "application/json",
       R"({"has_db": false, "bot": false, "show": false, "live": null, "previous": null, )"
       R"("last_event": null})"},
  };
  for (const auto& c : kCases) {
    Reply reply = send("GET", c.target);
    // An unmatched GET is a 200 with "{}", not a 404, so one expectation serves the whole table.
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(reply.content_type, c.content_type) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  EXPECT_EQ(probes_, 0) << "no probe while the live bot is not running";
}

TEST_F(RoutesTest, AnalyticsRoutesReadTheWorkFolder) {
  const Reply report = send("GET", "/api/analyse?x=1");
  EXPECT_EQ(report.content_type, "application/json");
  // rfind with position 0 can match only at the start, which makes it a prefix test: the fields
  // after "vip" are left free.
  EXPECT_EQ(report.body.rfind(R"({"has_db": false, "totals": {}, "vip": [])", 0), 0u) << report.body;

  static const struct {
    const char* target;
    const char* name;
  } kCases[] = {
      {"/api/profile?name=Bob+Smith", R"("Bob Smith")"},
      {"/api/profile?name=%C3%A9", R"("\u00e9")"},
      {"/api/profile?name=a&name=b", R"("a")"},
      {"/api/profile", R"("")"},
  };
  for (const auto& c : kCases) {
    const Reply reply = send("GET", c.target);
    EXPECT_EQ(reply.body.rfind(std::string(R"({"name": )") + c.name + ", ", 0), 0u)
        << c.target << ": " << reply.body;
  }
}

TEST_F(RoutesTest, ConsoleRoutesServeUtf8Text) {
  logs_._log(ConsoleStream::SERVEUR, "caf\xC3\xA9");
  logs_._log(ConsoleStream::SERVEUR, "second");
  logs_._log(ConsoleStream::TOOLS, "bot");
  EXPECT_EQ(send("GET", "/api/server_console").body, "caf\xC3\xA9\nsecond");
  EXPECT_EQ(send("GET", "/api/tools_console").body, "bot");
}

// Follows one console through its states: first read, unchanged, grown, cleared. Each step sends
// the tag of an earlier reply, so the order of the requests matters.
TEST_F(RoutesTest, ConsoleAskedWithItsTagAnswers304UntilItChanges) {
  logs_._log(ConsoleStream::SERVEUR, "one");
  // Takes the tag as an argument because send has no parameter for the If-None-Match value.
  const auto get = [&](const std::string& target, std::optional<std::string> if_none_match) {
    HttpRequest request{"GET", target, std::nullopt, std::nullopt, {}, std::move(if_none_match)};
    return answer_request(context_, request);
  };
  const Reply first = get("/api/server_console", std::nullopt);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "one");
  // Stops the test here if there is no tag, since the requests below send it back and would prove
  // nothing with an empty one.
  ASSERT_FALSE(first.etag.empty());

  const Reply same = get("/api/server_console?x=1", first.etag);
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(same.etag, first.etag);

  // If both consoles could share a tag, a client holding the server's text would get a 304 for the
  // tools console and keep the wrong text.
  const Reply other_console = get("/api/tools_console", first.etag);
  EXPECT_EQ(other_console.status, 200) << "a tag names one console only";
  EXPECT_NE(other_console.etag, first.etag);

  logs_._log(ConsoleStream::SERVEUR, "two");
  const Reply changed = get("/api/server_console", first.etag);
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "one\ntwo");
  EXPECT_NE(changed.etag, first.etag);

  // The tag has to change on a clear as well as on a new line. Otherwise a client holding
  // "one\ntwo" would get a 304 and never learn that the console is empty.
  send("POST", "/api/clear_server");
  const Reply cleared = get("/api/server_console", changed.etag);
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.body, "");

  // "*" covers whatever tag is current, so a route with tags would answer 304 here. The 200 shows
  // that the status route does not take part.
  EXPECT_TRUE(get("/api/status", "*").etag.empty()) << "only the consoles have tags";
  EXPECT_EQ(get("/api/status", "*").status, 200);
}

// The query goes first and the last slash is looked for afterwards: in "/api/clear_server?x=/y"
// the other order would give "y". A target without a slash is its own action name, and one ending
// in a slash gives an empty name.
TEST_F(RoutesTest, ActionNameIsTheLastPathSegment) {
  static const struct {
    const char* target;
    const char* name;
  } kCases[] = {
      {"/api/clear_server", "clear_server"}, {"/clear_server", "clear_server"},
      {"/x/y/clear_server", "clear_server"}, {"/api/clear_server?x=/y", "clear_server"},
      {"/api/", ""},                         {"clear_tools", "clear_tools"},
  };
  for (const auto& c : kCases) EXPECT_EQ(action_name(c.target), c.name) << c.target;
}

// Only the last segment selects the action, so "/x/y/clear_tools" works. The GET routes status and
// analyse are unknown here, and case counts. The delete_world answer needs the R"x(...)x"
// delimiter because its text contains )" after "rien", which would end a plain raw string.
TEST_F(RoutesTest, PostDispatch) {
  static const struct {
    const char* target;
    const char* body;
  } kCases[] = {
      {"/api/clear_server", R"({"ok": true})"},
      {"/x/y/clear_tools", R"({"ok": true})"},
      {"/api/status", R"({"ok": false, "msg": "action inconnue"})"},
      {"/api/", R"({"ok": false, "msg": "action inconnue"})"},
      {"/api/shutdown", R"({"ok": false, "msg": "action inconnue"})"},
      {"/api/analyse", R"({"ok": false, "msg": "action inconnue"})"},
      {"/api/Clear_server", R"({"ok": false, "msg": "action inconnue"})"},
      {"/api/start_server", R"({"ok": false, "msg": "server.jar introuvable"})"},
      {"/api/stop_server", R"({"ok": false, "msg": "Serveur non lance"})"},
      {"/api/start_tools", R"({"ok": false, "msg": "quorvel.py introuvable"})"},
      {"/api/stop_tools", R"({"ok": false, "msg": "Tools non lances"})"},
      {"/api/objective_window", R"({"ok": false, "msg": "Echec: no browser"})"},
#ifndef _WIN32  // on Windows it runs PowerShell: see the shortcut's own tests
      {"/api/add_shortcut", R"({"ok": false, "msg": "Windows uniquement"})"},
#endif
      {"/api/delete_world", R"x({"ok": true, "msg": "Monde objectif supprime (rien)"})x"},
      {"/api/accept_eula", R"({"ok": false, "msg": "Aucune EULA a accepter"})"},
      {"/api/cancel_restart", R"({"ok": false, "msg": "Aucun redemarrage en attente"})"},
      {"/api/restore_world", R"({"ok": false, "msg": "Monde garde introuvable"})"},
  };
  // All cases run in turn on the same panel. The stop actions still find nothing running, because
  // the start actions before them were refused.
  for (const auto& c : kCases) {
    Reply reply = send("POST", c.target);
    // A refused or unknown action is still a 200; the caller learns the outcome from "ok" and
    // "msg".
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(reply.content_type, "application/json") << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
}

// The first four bodies get as far as the check for a running server, even with no command or a
// number as command. The last three fail while the body is read, and there only the start of the
// answer is fixed, as the message is left open.
TEST_F(RoutesTest, SendServerReadsTheCommandFromTheBody) {
  static const struct {
    const char* name;
    const char* body;
    const char* answer_prefix;
  } kCases[] = {
      {"no body", "", R"({"ok": false, "msg": "Serveur non lance"})"},
      {"no cmd", "{}", R"({"ok": false, "msg": "Serveur non lance"})"},
      {"string cmd", R"({"cmd": "say hi"})", R"({"ok": false, "msg": "Serveur non lance"})"},
      {"number cmd", R"({"cmd": 5})", R"({"ok": false, "msg": "Serveur non lance"})"},
      {"array body", "[1]", R"({"ok": false, "msg": ")"},
      {"not json", "say hi", R"({"ok": false, "msg": ")"},
      {"lone surrogate", R"({"cmd": "a\ud800"})", R"({"ok": false, "msg": ")"},
  };
  for (const auto& c : kCases) {
    const Reply reply = send("POST", "/api/send_server", c.body);
    EXPECT_EQ(reply.body.rfind(c.answer_prefix, 0), 0u) << c.name << ": " << reply.body;
    // An empty message makes a body of 24 characters, so a longer one proves that the refusal says
    // something.
    EXPECT_GT(reply.body.size(), std::string(R"({"ok": false, "msg": ""})").size()) << c.name;
  }
  // A refused command must leave no trace in the server console either.
  EXPECT_EQ(logs_.snapshot(ConsoleStream::SERVEUR), "");
}

TEST_F(RoutesTest, SendServerRefusesNestingBeyondTheLimit) {
  // The object counts as the first level, so depth - 1 arrays go inside it: nested(3) is {"cmd":
  // [[]]}.
  const auto nested = [](std::size_t depth) {
    return "{\"cmd\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // Within the limit the value is read (and the server, not running, refuses).
  EXPECT_EQ(send("POST", "/api/send_server", nested(kMaxJsonDepth)).body,
            R"({"ok": false, "msg": "Serveur non lance"})");
  // The first value sits just past the limit and catches an off-by-one. The second would exhaust
  // the stack of a parser that recursed once per level, so the depth has to be refused before
  // that.
  static const std::size_t kTooDeep[] = {kMaxJsonDepth + 1, 1000000};
  for (std::size_t depth : kTooDeep) {
    const Reply reply = send("POST", "/api/send_server", nested(depth));
    EXPECT_EQ(reply.body, R"({"ok": false, "msg": "JSON nested deeper than )" +
                              std::to_string(kMaxJsonDepth) + R"( levels"})")
        << depth;
  }
  EXPECT_EQ(logs_.snapshot(ConsoleStream::SERVEUR), "");
}

// The set's name comes from the page: only a name of a set is ever looked up.
TEST_F(RoutesTest, RestoreWorldReadsTheNameFromTheBody) {
  // A path, a well-formed name that no set has, a value that is not a string and a missing name
  // all get the same answer.
  for (const char* body : {R"({"name": "../../etc"})", R"({"name": "survie-2026-12-17_21-04-33"})",
                           R"({"name": ["survie"]})", "{}"}) {
    EXPECT_EQ(send("POST", "/api/restore_world", body).body,
              R"({"ok": false, "msg": "Monde garde introuvable"})")
        << body;
  }
  // A body that is not an object fails earlier, with a message of its own that is not pinned here.
  EXPECT_EQ(send("POST", "/api/restore_world", "[]").body.rfind(R"({"ok": false, "msg": ")", 0), 0u);
}

// The tools stream is checked between the two clears, while it still holds "b". Checked only at
// the end, an action that emptied both streams would pass.
TEST_F(RoutesTest, ClearActionsEmptyTheirOwnStream) {
  logs_._log(ConsoleStream::SERVEUR, "a");
  logs_._log(ConsoleStream::TOOLS, "b");
  send("POST", "/api/clear_server");
  EXPECT_EQ(logs_.snapshot(ConsoleStream::SERVEUR), "");
  EXPECT_EQ(logs_.snapshot(ConsoleStream::TOOLS), "b");
  send("POST", "/api/clear_tools");
  EXPECT_EQ(logs_.snapshot(ConsoleStream::TOOLS), "");
}

// The byte 0xFF never occurs in UTF-8. clear_server needs nothing from its body, so the surviving
// "kept" shows that the body is checked before the action runs.
TEST_F(RoutesTest, BodyThatIsNotUtf8GetsNoAnswerAndRunsNothing) {
  logs_._log(ConsoleStream::SERVEUR, "kept");
  EXPECT_THROW(send("POST", "/api/clear_server", "\xFF"), NoAnswer);
  EXPECT_EQ(logs_.snapshot(ConsoleStream::SERVEUR), "kept");
}

// The method is checked before the path: /api/status exists for GET, yet these get 501. Methods
// are case-sensitive, so "get" is not GET, and HEAD is not treated as one.
TEST_F(RoutesTest, OtherMethodsAre501) {
  for (const char* method : {"PUT", "DELETE", "HEAD", "get", "OPTIONS"}) {
    EXPECT_EQ(send(method, "/api/status").status, 501) << method;
  }
}

// The export's body names a table, never a path.
TEST_F(RoutesTest, ExportCsvReadsWhatToExportFromTheBody) {
  // A viewer name made of blanks counts as no name. A "path" key has no effect: that body is
  // answered like an empty one, as an unknown export.
  static const struct {
    const char* body;
    const char* answer;
  } kCases[] = {
      {R"({"what": "lives"})",
       R"({"ok": false, "msg": "Base tiktok_events.db absente : rien a exporter"})"},
      {R"({"what": "viewer", "name": "  "})", R"({"ok": false, "msg": "Aucun spectateur a exporter"})"},
      {R"({"what": "../../etc/passwd"})", R"({"ok": false, "msg": "Export inconnu"})"},
      {R"({"what": ["lives"]})", R"({"ok": false, "msg": "Export inconnu"})"},
      {R"({"path": "/tmp/x.csv"})", R"({"ok": false, "msg": "Export inconnu"})"},
      {"", R"({"ok": false, "msg": "Export inconnu"})"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(send("POST", "/api/export_csv", c.body).body, c.answer) << c.body;
  }
  EXPECT_EQ(send("POST", "/api/export_csv", "lives").body.rfind(R"({"ok": false, "msg": ")", 0), 0u);
}

// Builds its own panel because a successful export needs a real work folder with a database, which
// the fixture's folder is not.
TEST(ExportRoute, AnswersTheWrittenFilesPath) {
  const TempWorkdir dir;
  // The schema comes first in the script, since the sample rows need its tables.
  write_database(dir.database(), std::string(kBotSchema) + std::string(kSampleRows));
  ConsoleLogs logs;
  Panel panel{logs, PanelEnvironment{
                        .executable = dir.path() / "launcher",
                        .python = "python",
                        .port_open = [](int) { return false; },
                        .play_ready_sound = [] {},
                        .play_alert_sound = [] {},
                        .windows = {},
                        .overlay_platform = {},
                    }};
  // The context keeps a reference to the page, so the string has to be a named object that
  // outlives it.
  const std::string page;
  const RouteContext context{panel, page};
  const Reply reply = answer_request(
      context, HttpRequest{"POST", "/api/export_csv", std::nullopt, std::nullopt,
                           R"({"what": "viewer", "name": "ann"})"});
  const Json answer = Json::parse(reply.body);
  // Stops on a refusal, which carries only "ok" and "msg": the lines below read "path".
  ASSERT_EQ(answer["ok"], true) << reply.body;
  const std::filesystem::path file = utf8_path(answer["path"].get<std::string>());
  // The answered path is absolute, so the expected folder is made absolute before the comparison.
  EXPECT_EQ(file.parent_path(), std::filesystem::absolute(dir.path() / "exports"));
  EXPECT_EQ(answer["msg"], "Exporte : " + answer["path"].get<std::string>());
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

// Two rows of one method and path: the second would never answer.
TEST(RouteTable, EachMethodAndPathHasOneRow) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const Route& route : panel_routes()) {
    EXPECT_TRUE(route.method == "GET" || route.method == "POST") << route.path;
    // emplace reports false in `second` when the pair is already in the set, which is how a
    // duplicate row shows.
    EXPECT_TRUE(seen.emplace(route.method, route.path).second) << route.method << " " << route.path;
    // A GET's path is compared with the path, a POST's with its last segment.
    const bool comparable = route.method == "GET" ? route.path.starts_with("/")
                                                  : route.path.find('/') == std::string_view::npos;
    // action_name cuts after the last slash, so a POST row that held one could never match.
    EXPECT_TRUE(comparable) << route.method << " " << route.path;
  }
}

// Two placeholders in one text catch a replacement that stops after the first; a text without any
// comes back unchanged.
TEST(Page, DashboardAddressReplacesEveryPlaceholder) {
  EXPECT_EQ(build_page("a %DASH% b %DASH%"), "a http://localhost:8080 b http://localhost:8080");
  EXPECT_EQ(build_page("none"), "none");
}

}  // namespace
}  // namespace launcher
