// The one controller object: the state the page's requests act on, and the
// entry point of every action and query of the control service.
//
// Thread-safe: request threads, output readers and stop waiters use it at
// once. `status` never waits for an action; each field read sees a whole value.
#ifndef LAUNCHER_HOST_PANEL_H_
#define LAUNCHER_HOST_PANEL_H_

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "launcher/outside/live_mode.h"
#include "launcher/supervise/action_result.h"
#include "launcher/supervise/child_process.h"
#include "launcher/supervise/console_log.h"
#include "launcher/supervise/shared_slot.h"
#include "launcher/supervise/game_server.h"

namespace launcher {

struct PanelStatus {
  std::string server;  // "off", "starting" or "on"
  std::string tools;   // "off" or "on"
  LiveMode mode;
  bool dashboard;
};

// What the panel needs from its surroundings; tests hand in their own.
struct PanelEnvironment {
  std::function<bool(int port)> port_open;
  std::function<void()> play_ready_sound;
};

class Panel {
 public:
  Panel(std::filesystem::path workdir, ConsoleLogs& logs, PanelEnvironment environment);

  PanelStatus status() const;

  ActionResult start_objectif() { return server.start_objectif(); }
  ActionResult start_survie() { return server.start_survie(); }
  ActionResult start_server() { return server.start_server(); }
  ActionResult send_server(std::string_view command) { return server.send_server(command); }
  ActionResult stop_server() { return server.stop_server(); }
  ActionResult delete_world() { return server.delete_world(); }

  std::string server_console() const;
  std::string tools_console() const;
  ActionResult clear_server();
  ActionResult clear_tools();

  // Run by the panel window's closing handler: stops what runs.
  void shutdown();

  // The game server with its fields server_proc, server_ready and mode.
  GameServer server;
  // The live bot and the overlay browser last started.
  SharedSlot<ChildProcess> tools_proc;
  SharedSlot<ChildProcess> _overlay_proc;

 private:
  const std::filesystem::path workdir_;
  ConsoleLogs& logs_;
  const PanelEnvironment environment_;
};

// The operations a POST may run by name, without arguments.
struct PanelAction {
  std::string_view name;
  ActionResult (Panel::*run)();
};
const PanelAction* find_action(std::string_view name);

}  // namespace launcher

#endif  // LAUNCHER_HOST_PANEL_H_
