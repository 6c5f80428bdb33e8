// The one controller object: the state the page's requests act on, and the
// entry point of every action and query of the control service.
//
// Thread-safe: request threads, output readers and stop waiters use it at
// once. `status` never waits for an action; each field read sees a whole value.
#ifndef LAUNCHER_HOST_PANEL_H_
#define LAUNCHER_HOST_PANEL_H_

#include <filesystem>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/analytics/analysis_report.h"
#include "launcher/analytics/live_card.h"
#include "launcher/analytics/local_time.h"
#include "launcher/analytics/viewer_profile.h"
#include "launcher/exports/csv_export.h"
#include "launcher/launch/live_mode.h"
#include "launcher/supervise/action_result.h"
#include "launcher/supervise/console_log.h"
#include "launcher/supervise/game_server.h"
#include "launcher/supervise/live_bot.h"
#include "launcher/supervise/objective_overlay.h"

namespace launcher {

struct PanelStatus {
  std::string server;  // "off", "starting" or "on"
  std::string tools;   // "off" or "on"
  LiveMode mode;
  bool dashboard;
};

// What the panel does on its own, for the page to show beside the status.
struct SupervisionState {
  struct Child {
    std::optional<std::chrono::milliseconds> restart_in;
    bool gave_up = false;
  };
  Child server;
  Child tools;
  std::shared_ptr<const EulaNotice> eula;
  std::optional<std::int64_t> disk_low_mb;
  std::vector<KeptWorld> kept_worlds;
};

// What the panel takes from its surroundings; tests hand in their own.
struct PanelEnvironment {
  std::filesystem::path executable;  // the panel's own program; its folder is WORKDIR
  std::string python;                // the interpreter of the live bot
  std::function<bool(int port)> port_open;
  std::function<void()> play_ready_sound;
  // Once per crash of the server or the bot, so a streamer who talks hears it.
  std::function<void()> play_alert_sound;
  OverlayWindows windows;  // the window component's, for the overlay's fallback; none when empty
  OverlayPlatform overlay_platform;
  // Stops the children should the panel die without its closing; none in tests.
  Guardian* guardian = nullptr;
};

class Panel {
 public:
  Panel(ConsoleLogs& logs, PanelEnvironment environment);

  PanelStatus status() const;
  SupervisionState supervision();

  ActionResult start_objectif() { return server.start_objectif(); }
  ActionResult start_survie() { return server.start_survie(); }
  ActionResult start_server() { return server.start_server(); }
  ActionResult send_server(std::string_view command) { return server.send_server(command); }
  ActionResult stop_server() { return server.stop_server(); }
  ActionResult delete_world() { return server.delete_world(); }
  ActionResult restore_world(std::string_view name) { return server.restore_world(name); }
  ActionResult accept_eula() { return server.accept_eula(); }
  ActionResult cancel_restart();
  ActionResult start_tools() { return tools.start_tools(); }
  ActionResult stop_tools() { return tools.stop_tools(); }
  ActionResult objective_window() { return overlay.objective_window(); }
  ActionResult add_shortcut();

  // The statistics of past lives, read afresh from WORKDIR on each call.
  Json analyse() const { return launcher::analyse(workdir_); }
  Json profile(std::string_view name) const { return launcher::profile(workdir_, name); }
  // A table of those statistics as a CSV file under WORKDIR/exports.
  CsvExport export_csv(std::string_view what, std::string_view name) const {
    return launcher::export_csv(workdir_, what, name, std::time(nullptr));
  }
  // The live under way, from the newest rows of the event database.
  Json live_card() { return live_card_.read(workdir_, tools.running(), local_seconds_now()); }

  // The console with its tag, unless `unchanged` says the asker holds it.
  std::optional<ConsoleLogs::Tagged> console_unless(
      ConsoleStream stream, const std::function<bool(std::string_view tag)>& unchanged) const {
    return logs_.snapshot_unless(stream, unchanged);
  }
  ActionResult clear_server();
  ActionResult clear_tools();

  // Run by the panel window's closing handler: drops any pending restart,
  // stops the server, then the bot, then stands the guardian down.
  void shutdown();

 private:
  const PanelEnvironment environment_;
  const std::filesystem::path workdir_;
  ConsoleLogs& logs_;
  // The game server with server_proc, server_ready and mode; the live bot
  // with tools_proc; the overlay with _overlay_proc.
  GameServer server;
  ObjectiveOverlay overlay;
  LiveBot tools;
  LiveCard live_card_;
};

}  // namespace launcher

#endif  // LAUNCHER_HOST_PANEL_H_
