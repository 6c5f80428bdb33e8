// The live bot supervisor: starts the bot with the panel's mode, follows its
// console into "TOOLS", ends it on request, and in mode "objectif" opens the
// objective overlay by itself once the bot's dashboard answers. On its own it
// starts again a bot that ended by itself after it had run a while.
//
// Thread-safe: the actions take one lock, actions_, for their whole run, so
// the start's test that no bot runs and its launch are one step, and a stop
// waits for a launch in progress; a restart that comes due takes it too. It
// is held across the bot's start and the guardian's order on purpose.
// `tools_proc` is read by `status` without waiting for an action.
#ifndef LAUNCHER_SUPERVISE_LIVE_BOT_H_
#define LAUNCHER_SUPERVISE_LIVE_BOT_H_

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "launcher/launch/live_mode.h"
#include "launcher/supervise/action_result.h"
#include "launcher/supervise/auto_restart.h"
#include "launcher/supervise/background_threads.h"
#include "launcher/process/child_process.h"
#include "launcher/process/guardian.h"
#include "launcher/supervise/console_log.h"
#include "launcher/supervise/process_slot.h"
#include "launcher/supervise/shared_slot.h"
#include "launcher/text/mutex.h"

namespace launcher {

class LiveBot {
 public:
  // What the overlay auto-open needs: the dashboard probe and the overlay.
  struct Overlay {
    std::function<bool()> dashboard_up;
    std::function<void()> open;
  };

  // The auto-open's pace: attempts, pause between them, settle time after the
  // dashboard first answers.
  struct AutoOpenPace {
    int attempts = 60;
    std::chrono::milliseconds retry{500};
    std::chrono::milliseconds settle{600};
  };

  // `guardian` is told of each bot started, to end it should the panel die;
  // none in tests.
  LiveBot(std::filesystem::path workdir, std::string python, const std::atomic<LiveMode>& mode,
          ConsoleLogs& logs, Overlay overlay, Guardian* guardian = nullptr);
  ~LiveBot();

  // The actions. One never calls another: each takes actions_.
  ActionResult start_tools() EXCLUDES(actions_);
  ActionResult stop_tools() EXCLUDES(actions_);
  // True when a pending restart was dropped.
  bool cancel_restart() EXCLUDES(actions_);
  // The panel closes: no restart from now on.
  void close();

  std::optional<std::chrono::milliseconds> restart_in() const { return restart_.time_left(); }
  bool restart_gave_up() const { return restart_.gave_up(); }

  // Whether the last bot started has not ended yet; never waits.
  bool running() const { return tools_proc.running(); }

  void set_auto_open_pace(AutoOpenPace pace) { pace_ = pace; }
  // A bot that ends sooner than `min_uptime` after its start failed there:
  // it is not started again.
  void set_restart_pace(AutoRestart::Pace pace, std::chrono::milliseconds min_uptime) {
    restart_.set_pace(pace);
    min_uptime_ = min_uptime;
  }
  void set_alert_sound(std::function<void()> play) { play_alert_sound_ = std::move(play); }

  // Replaced by each launch, never cleared.
  ProcessSlot tools_proc;

 private:
  struct Run;

  ActionResult start_locked(LiveMode mode) REQUIRES(actions_);
  void cancel_restart_locked() REQUIRES(actions_);
  void after_run(ChildProcess& process, Run& run) EXCLUDES(actions_);
  void restart_after_crash(AutoRestart::Ticket ticket, LiveMode run_mode) EXCLUDES(actions_);
  void _auto_open_objective(LiveMode mode_at_start);

  const std::filesystem::path workdir_;
  const std::string python_;
  const std::atomic<LiveMode>& mode_;
  ConsoleLogs& logs_;
  const Overlay overlay_;
  Guardian* const guardian_;
  AutoOpenPace pace_;
  std::function<void()> play_alert_sound_;
  std::chrono::milliseconds min_uptime_{std::chrono::seconds(30)};
  Mutex actions_;
  SharedSlot<Run> run_;  // the run of tools_proc
  AutoRestart restart_{{.delay = std::chrono::seconds(5)}};
  // Last member: destroyed first, so the threads finish while all else lives.
  BackgroundThreads threads_;
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_LIVE_BOT_H_
