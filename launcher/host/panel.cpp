#include "launcher/host/panel.h"

#include <array>

#include "launcher/host/constants.h"

namespace launcher {

namespace {

constexpr std::array ACTIONS = {
    PanelAction{"start_objectif", &Panel::start_objectif},
    PanelAction{"start_survie", &Panel::start_survie},
    PanelAction{"start_server", &Panel::start_server},
    PanelAction{"stop_server", &Panel::stop_server},
    PanelAction{"delete_world", &Panel::delete_world},
    PanelAction{"clear_server", &Panel::clear_server},
    PanelAction{"clear_tools", &Panel::clear_tools},
};

}  // namespace

Panel::Panel(std::filesystem::path workdir, ConsoleLogs& logs, PanelEnvironment environment)
    : server(workdir, logs, environment.play_ready_sound),
      workdir_(std::move(workdir)),
      logs_(logs),
      environment_(std::move(environment)) {}

PanelStatus Panel::status() const {
  PanelStatus status;
  if (!server.running()) {
    status.server = "off";
  } else {
    status.server = server.server_ready.load() ? "on" : "starting";
  }
  const std::shared_ptr<ChildProcess> tools = tools_proc.load();
  const bool tools_running = tools && tools->running();
  status.tools = tools_running ? "on" : "off";
  status.mode = server.mode.load();
  status.dashboard = tools_running && environment_.port_open(DASHBOARD_PORT);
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

void Panel::shutdown() { server.stop_server(); }

const PanelAction* find_action(std::string_view name) {
  for (const PanelAction& action : ACTIONS) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

}  // namespace launcher
