/*
 * Joins the game server, the overlay and the live bot into one controller. The constructor hands
 * each the parts of the environment it needs; status and supervision then read the state of both
 * children, while cancel_restart and shutdown act on both. Closing runs as a list of named steps
 * whose order matters.
 */
#include "launcher/host/panel.h"

#include "launcher/host/closing_steps.h"
#include "launcher/host/constants.h"
#include "launcher/supervise/desktop_shortcut.h"

namespace launcher {

// The initializers read environment_, since the parameter has been moved from. Members are built
// in the header's order, which must keep environment_ and workdir_ ahead of the parts, and server
// ahead of tools, which takes server.mode.
Panel::Panel(ConsoleLogs& logs, PanelEnvironment environment)
    : environment_(std::move(environment)),
      workdir_(environment_.executable.parent_path()),
      logs_(logs),
      server(workdir_, logs, environment_.play_ready_sound, environment_.port_open,
             environment_.guardian),
      overlay(workdir_, std::string(DASHBOARD_URL) + "/objectif", environment_.windows,
              environment_.overlay_platform),
      tools(workdir_, environment_.python, server.mode, logs,
            LiveBot::Overlay{[this] { return environment_.port_open(DASHBOARD_PORT); },
                             [this] { overlay.objective_window(); }},
            environment_.guardian) {
  server.set_alert_sound(environment_.play_alert_sound);
  tools.set_alert_sound(environment_.play_alert_sound);
}

PanelStatus Panel::status() const {
  PanelStatus status;
  if (!server.running()) {
    status.server = "off";
  } else {
    status.server = server.server_ready.load() ? "on" : "starting";
  }
  const bool tools_running = tools.running();
  status.tools = tools_running ? "on" : "off";
  status.mode = server.mode.load();
  // The port is probed only while the bot runs, so another program holding it does not show as a
  // dashboard.
  status.dashboard = tools_running && environment_.port_open(DASHBOARD_PORT);
  return status;
}

SupervisionState Panel::supervision() {
  return SupervisionState{
      .server = {server.restart_in(), server.restart_gave_up()},
      .tools = {tools.restart_in(), tools.restart_gave_up()},
      .eula = server.eula_notice(),
      .disk_low_mb = server.low_disk_mb(),
      .kept_worlds = server.kept_worlds(),
  };
}

ActionResult Panel::cancel_restart() {
  // Both calls are made before the test: joined in one condition, a first success would skip the
  // second and leave the bot's restart pending.
  const bool server_was_pending = server.cancel_restart();
  const bool tools_was_pending = tools.cancel_restart();
  if (!server_was_pending && !tools_was_pending) {
    return ActionResult::failure("Aucun redemarrage en attente");
  }
  return ActionResult::success("Redemarrage annule");
}

ActionResult Panel::add_shortcut() {
  return launcher::add_shortcut(environment_.executable, workdir_);
}

ActionResult Panel::clear_server() {
  logs_.clear(ConsoleStream::SERVEUR);
  return ActionResult::success();
}

ActionResult Panel::clear_tools() {
  logs_.clear(ConsoleStream::TOOLS);
  return ActionResult::success();
}

void Panel::shutdown() {
  run_closing_steps({
      {"close", [this] {
         server.close();
         tools.close();
       }},
      {"stop_server", [this] { server.stop_server(); }},
      {"stop_tools", [this] { tools.stop_tools(); }},
      {"stand_down", [this] {
         // Last, so the guardian still covers the children while they are being stopped; null in
         // tests.
         if (environment_.guardian) environment_.guardian->stand_down();
       }},
  });
}

}  // namespace launcher
