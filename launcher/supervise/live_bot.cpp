#include "launcher/supervise/live_bot.h"

#include <thread>

#include "launcher/launch/live_bot_launch.h"
#include "launcher/supervise/output_reader.h"

namespace launcher {

namespace fs = std::filesystem;

LiveBot::LiveBot(fs::path workdir, std::string python, const std::atomic<LiveMode>& mode,
                 ConsoleLogs& logs, Overlay overlay, Guardian* guardian)
    : workdir_(std::move(workdir)),
      python_(std::move(python)),
      mode_(mode),
      logs_(logs),
      overlay_(std::move(overlay)),
      guardian_(guardian) {}

ActionResult LiveBot::start_tools() {
  std::lock_guard<std::mutex> lock(actions_);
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
  const LiveMode mode = mode_.load();
  logs_._log(ConsoleStream::TOOLS,
             ">> Demarrage du bot TikTok (mode " + std::string(to_text(mode)) + ")...");
  std::shared_ptr<ChildProcess> process;
  try {
    process = ChildProcess::start(live_bot_launch(workdir_, python_, mode, current_environment()));
  } catch (const ProgramNotFound&) {
    logs_._log(ConsoleStream::TOOLS, "!! Python introuvable.");
    return ActionResult::failure("Python introuvable");
  }
  tools_proc = process;
  if (guardian_) guardian_->end_on_death("bot", process);
  threads_.start([this, process] { _read(logs_, ConsoleStream::TOOLS, *process); });
  threads_.start([this, mode] { _auto_open_objective(mode); });
  return ActionResult::success("Tools lances");
}

ActionResult LiveBot::stop_tools() {
  // A launch in progress finishes first, so its bot is the one stopped.
  std::lock_guard<std::mutex> lock(actions_);
  const std::shared_ptr<ChildProcess> process = tools_proc.load();
  if (!process || !process->running()) return ActionResult::failure("Tools non lances");
  process->terminate();
  logs_._log(ConsoleStream::TOOLS, ">> Arret demande...");
  return ActionResult::success("Arret des tools...");
}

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
