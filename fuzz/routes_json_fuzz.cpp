// The JSON bodies of the routes, deep nesting included: whatever a POST of
// send_server carries, the answer is an ActionResult in the panel's JSON
// form, and no failure escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/host/routes.h"
#include "launcher/http/http_service.h"

using namespace launcher;

namespace {

const RouteContext& context() {
  static ConsoleLogs logs;
  static Panel panel(logs, PanelEnvironment{.executable = "/nonexistent/launcher",
                                            .python = "python",
                                            .port_open = [](int) { return false; },
                                            .play_ready_sound = [] {},
                                            .windows = {},
                                            .overlay_platform = {}});
  static const std::string page = "<p>page</p>";
  static const RouteContext context{panel, page};
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HttpRequest request{"POST", "/api/send_server", std::nullopt, std::nullopt,
                      std::string(reinterpret_cast<const char*>(data), size)};
  Reply reply;
  try {
    reply = answer_request(context(), request);
  } catch (const NoAnswer&) {
    return 0;  // a body that is not UTF-8
  }
  if (reply.status != 200) std::abort();
  for (const char c : reply.body) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
  const Json answer = Json::parse(reply.body);
  if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_boolean()) std::abort();
  return 0;
}
