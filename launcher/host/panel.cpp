#include "launcher/host/panel.h"

#include <array>

#include "launcher/host/constants.h"

namespace launcher {

namespace {

bool is_running(const std::shared_ptr<ChildProcess>& process) {
  return process && process->running();
}

constexpr std::array ACTIONS = {
    PanelAction{"clear_server", &Panel::clear_server},
    PanelAction{"clear_tools", &Panel::clear_tools},
};

}  // namespace

Panel::Panel(std::filesystem::path workdir, ConsoleLogs& logs, PortProbe port_open)
    : workdir_(std::move(workdir)), logs_(logs), port_open_(std::move(port_open)) {}

PanelStatus Panel::status() const {
  PanelStatus status;
  if (!is_running(server_proc.load())) {
    status.server = "off";
  } else {
    status.server = server_ready.load() ? "on" : "starting";
  }
  const bool tools_running = is_running(tools_proc.load());
  status.tools = tools_running ? "on" : "off";
  status.mode = mode.load();
  status.dashboard = tools_running && port_open_(DASHBOARD_PORT);
  return status;
}

std::string Panel::server_console() const { return logs_.snapshot(ConsoleStream::SERVEUR); }

std::string Panel::tools_console() const { return logs_.snapshot(ConsoleStream::TOOLS); }

ActionResult Panel::clear_server() {
  logs_.clear(ConsoleStream::SERVEUR);
  return ActionResult::success();
}

ActionResult Panel::clear_tools() {
  logs_.clear(ConsoleStream::TOOLS);
  return ActionResult::success();
}

void Panel::shutdown() {}

const PanelAction* find_action(std::string_view name) {
  for (const PanelAction& action : ACTIONS) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

}  // namespace launcher
