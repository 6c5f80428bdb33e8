// The live bot supervisor: starts the bot with the panel's mode, follows its
// console into "TOOLS", ends it on request, and in mode "objectif" opens the
// objective overlay by itself once the bot's dashboard answers.
//
// Thread-safe: the start's test that no bot runs and its launch are one step;
// `tools_proc` is read by `status` without waiting for an action.
#ifndef LAUNCHER_SUPERVISE_LIVE_BOT_H_
#define LAUNCHER_SUPERVISE_LIVE_BOT_H_

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "launcher/launch/live_mode.h"
#include "launcher/supervise/action_result.h"
#include "launcher/supervise/background_threads.h"
#include "launcher/process/child_process.h"
#include "launcher/process/guardian.h"
#include "launcher/supervise/console_log.h"
#include "launcher/supervise/process_slot.h"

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

  ActionResult start_tools();
  ActionResult stop_tools();

  // Whether the last bot started has not ended yet; never waits.
  bool running() const { return tools_proc.running(); }

  void set_auto_open_pace(AutoOpenPace pace) { pace_ = pace; }

  // Replaced by each launch, never cleared.
  ProcessSlot tools_proc;

 private:
  void _auto_open_objective(LiveMode mode_at_start);

  const std::filesystem::path workdir_;
  const std::string python_;
  const std::atomic<LiveMode>& mode_;
  ConsoleLogs& logs_;
  const Overlay overlay_;
  Guardian* const guardian_;
  AutoOpenPace pace_;
  std::mutex actions_;
  // Last member: destroyed first, so the threads finish while all else lives.
  BackgroundThreads threads_;
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_LIVE_BOT_H_
