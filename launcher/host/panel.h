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

#include "launcher/supervise/action_result.h"
#include "launcher/supervise/child_process.h"
#include "launcher/supervise/console_log.h"
#include "launcher/supervise/live_mode.h"

namespace launcher {

struct PanelStatus {
  std::string server;  // "off", "starting" or "on"
  std::string tools;   // "off" or "on"
  LiveMode mode;
  bool dashboard;
};

class Panel {
 public:
  using PortProbe = std::function<bool(int port)>;

  Panel(std::filesystem::path workdir, ConsoleLogs& logs, PortProbe port_open);

  PanelStatus status() const;

  std::string server_console() const;
  std::string tools_console() const;
  ActionResult clear_server();
  ActionResult clear_tools();

  // Run by the panel window's closing handler.
  void shutdown();

  const std::filesystem::path& workdir() const { return workdir_; }

  // Replaced by each launch, never cleared; an ended process stays until then.
  std::atomic<std::shared_ptr<ChildProcess>> server_proc;
  std::atomic<bool> server_ready{false};
  std::atomic<std::shared_ptr<ChildProcess>> tools_proc;
  std::atomic<LiveMode> mode{LiveMode::objectif};
  std::atomic<std::shared_ptr<ChildProcess>> _overlay_proc;

 private:
  const std::filesystem::path workdir_;
  ConsoleLogs& logs_;
  const PortProbe port_open_;
};

// The operations a POST may run by name, without arguments.
struct PanelAction {
  std::string_view name;
  ActionResult (Panel::*run)();
};
const PanelAction* find_action(std::string_view name);

}  // namespace launcher

#endif  // LAUNCHER_HOST_PANEL_H_
