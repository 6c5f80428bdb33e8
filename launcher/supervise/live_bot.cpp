/*
 * Launches the bot as a child process and looks after it until it ends. A successful launch starts
 * two background threads: one copies the output to the console and then judges how the run ended,
 * the other waits for the dashboard to open the overlay. A run that ended by itself after long
 * enough is handed to the crash handling, whose restart comes back through start_locked. Starts,
 * stops and restarts hold actions_, while the threads keep their own hold on the process and run
 * they serve.
 */
#include "launcher/supervise/live_bot.h"

#include <thread>

#include "launcher/launch/live_bot_launch.h"
#include "launcher/supervise/output_reader.h"

namespace launcher {

namespace fs = std::filesystem;

// What one launch of the bot went through.
struct LiveBot::Run {
  explicit Run(LiveMode mode) : mode(mode) {}
  const LiveMode mode;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Written by a stop under the lock but first read by the reader's thread without it, hence
  // atomic.
  std::atomic<bool> stop_asked{false};
};

LiveBot::LiveBot(fs::path workdir, std::string python, const std::atomic<LiveMode>& mode,
                 ConsoleLogs& logs, Overlay overlay, Guardian* guardian)
    : workdir_(std::move(workdir)),
      python_(std::move(python)),
      mode_(mode),
      logs_(logs),
      overlay_(std::move(overlay)),
      guardian_(guardian) {}

// No restart may start a bot while the threads are waited for.
LiveBot::~LiveBot() { restart_.close(); }

// A pending restart is dropped first, so that it cannot come due after this start.
ActionResult LiveBot::start_tools() {
  MutexLock lock(actions_);
  cancel_restart_locked();
  return start_locked(mode_.load());
}

// The refusals come before the first console line, and tools_proc is replaced only once the
// process exists: a failed launch leaves the previous one in place.
ActionResult LiveBot::start_locked(LiveMode mode) {
  if (running()) return ActionResult::failure("Tools deja lances");
  std::error_code ec;
  if (!fs::exists(workdir_ / TOOLS_SCRIPT, ec)) {
    return ActionResult::failure(std::string(TOOLS_SCRIPT) + " introuvable");
  }
  // A bot left running by an earlier panel serves its dashboard: a second
  // bot would act twice on every gift.
  if (overlay_.dashboard_up && overlay_.dashboard_up()) {
    return ActionResult::failure("Tools deja lances hors du panneau");
  }
  logs_._log(ConsoleStream::TOOLS,
             ">> Demarrage du bot TikTok (mode " + std::string(to_text(mode)) + ")...");
  std::shared_ptr<ChildProcess> process;
  try {
    process = ChildProcess::start(live_bot_launch(workdir_, python_, mode, current_environment()));
  } catch (const ProgramNotFound&) {
    logs_._log(ConsoleStream::TOOLS, "!! Python introuvable.");
    return ActionResult::failure("Python introuvable");
  }
  const auto run = std::make_shared<Run>(mode);
  tools_proc = process;
  run_ = run;
  restart_.started();
  if (guardian_) guardian_->end_on_death("bot", process);
  // The captured pointers keep this process and its run alive even after a later launch has
  // replaced both members.
  threads_.start([this, process, run] {
    _read(logs_, ConsoleStream::TOOLS, *process);
    after_run(*process, *run);
  });
  threads_.start([this, mode] { _auto_open_objective(mode); });
  return ActionResult::success("Tools lances");
}

ActionResult LiveBot::stop_tools() {
  // A launch in progress finishes first, so its bot is the one stopped.
  MutexLock lock(actions_);
  cancel_restart_locked();
  const std::shared_ptr<ChildProcess> process = tools_proc.load();
  if (!process || !process->running()) return ActionResult::failure("Tools non lances");
  // Set before the process is told to end; otherwise the reader could see the output finish and
  // take the stop for a crash.
  if (const std::shared_ptr<Run> run = run_.load()) run->stop_asked = true;
  process->terminate();
  logs_._log(ConsoleStream::TOOLS, ">> Arret demande...");
  return ActionResult::success("Arret des tools...");
}

// Runs on the reader's thread once the output has ended.
void LiveBot::after_run(ChildProcess& process, Run& run) {
  // With the default of 30 s, a bot that ends after 29 s is left alone.
  if (run.stop_asked || std::chrono::steady_clock::now() - run.started < min_uptime_) return;
  // The output may end a little before the process does. The wait is done without the lock, so it
  // delays no action.
  process.wait_for(std::chrono::seconds(5));
  MutexLock lock(actions_);
  // Asked again because a stop may have held the lock since the first test.
  if (run.stop_asked) return;
  handle_crash(restart_, threads_, process,
               {logs_, ConsoleStream::TOOLS, "Le bot", play_alert_sound_},
               [this, mode = run.mode](AutoRestart::Ticket ticket) {
                 restart_after_crash(ticket, mode);
               });
}

void LiveBot::restart_after_crash(AutoRestart::Ticket ticket, LiveMode run_mode) {
  MutexLock lock(actions_);
  // Taken under the lock that the actions cancel under, so a stop comes either before the restart
  // or after its launch, not in the middle.
  if (!restart_.take(ticket)) return;
  // start_restarted runs the start here, under the lock.
  start_restarted(logs_, ConsoleStream::TOOLS,
                  [&]() REQUIRES(actions_) { return start_locked(run_mode); });
}

void LiveBot::cancel_restart_locked() {
  if (restart_.cancel()) logs_._log(ConsoleStream::TOOLS, kRestartCancelledLine);
}

bool LiveBot::cancel_restart() {
  MutexLock lock(actions_);
  const bool was_pending = restart_.cancel();
  if (was_pending) logs_._log(ConsoleStream::TOOLS, kRestartCancelledLine);
  return was_pending;
}

void LiveBot::close() { restart_.close(); }

// By default 60 tries with 500 ms between them, so about 30 s plus the time of the probes. It ends
// earlier when no bot runs any more, and opens the overlay at most once per launch.
void LiveBot::_auto_open_objective(LiveMode mode_at_start) {
  if (mode_at_start == LiveMode::survie) return;
  for (int attempt = 0; attempt < pace_.attempts; ++attempt) {
    if (!running()) return;
    if (overlay_.dashboard_up()) {
      std::this_thread::sleep_for(pace_.settle);
      overlay_.open();
      return;
    }
    std::this_thread::sleep_for(pace_.retry);
  }
}

}  // namespace launcher
