#include "launcher/supervise/game_server.h"

#include <condition_variable>
#include <ctime>
#include <fstream>

#include "launcher/launch/game_server_launch.h"
#include "launcher/supervise/eula_file.h"
#include "launcher/supervise/output_reader.h"
#include "launcher/supervise/server_elsewhere.h"
#include "launcher/supervise/survie_folder.h"
#include "launcher/supervise/world_folders.h"
#include "launcher/text/system_text.h"
#include "launcher/text/utf8.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return out;
}

// The stop command as the server reads it.
std::string stop_line() { return std::string(STOP_COMMAND) + std::string(kLineSeparator); }

// A command typed by the streamer that stops the server: its end is asked for.
bool is_stop_command(std::string_view command) {
  return command == STOP_COMMAND || (command.starts_with('/') && command.substr(1) == STOP_COMMAND);
}

std::string join(const std::vector<std::string>& names) {
  if (names.empty()) return "rien";
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The EULA file of a mode's folder as the streamer knows it.
std::string eula_file_text(LiveMode mode) {
  return (mode == LiveMode::survie ? std::string(SURVIE_DIR_NAME) + "/" : std::string()) +
         std::string(EULA_FILE);
}

// The head of a small text file; empty when it cannot be read.
std::string read_head(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(16 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

// What one launch of the server went through, as its reader saw it.
struct GameServer::Run {
  explicit Run(LiveMode mode) : mode(mode) {}
  const LiveMode mode;
  std::atomic<bool> stop_asked{false};
  std::atomic<bool> was_ready{false};
  // Written and read by the reader thread alone.
  bool eula_refused = false;
  std::string eula_address;

  // Tells the disk watch that the output has ended.
  void end() {
    {
      MutexLock lock(mutex);
      ended = true;
    }
    ended_changed.notify_all();
  }
  // False when `period` went by with the run still going.
  bool wait_end(std::chrono::milliseconds period) {
    MutexLock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + period;
    while (!ended && lock.wait_until(ended_changed, deadline)) {
    }
    return ended;
  }

 private:
  Mutex mutex;
  std::condition_variable ended_changed;
  bool ended GUARDED_BY(mutex) = false;
};

GameServer::GameServer(fs::path workdir, ConsoleLogs& logs, std::function<void()> play_ready_sound,
                       std::function<bool(int port)> port_open, Guardian* guardian)
    : workdir_(std::move(workdir)),
      logs_(logs),
      play_ready_sound_(std::move(play_ready_sound)),
      port_open_(std::move(port_open)),
      guardian_(guardian),
      free_space_([this]() -> std::optional<std::uintmax_t> {
        std::error_code ec;
        const fs::space_info space = fs::space(workdir_, ec);
        if (ec) return std::nullopt;
        return space.available;
      }),
      kept_(workdir_) {}

// No restart may start a server while the threads are waited for.
GameServer::~GameServer() { restart_.close(); }

ActionResult GameServer::start_objectif() {
  mode = LiveMode::objectif;
  return start_server();
}

ActionResult GameServer::start_survie() {
  mode = LiveMode::survie;
  return start_server();
}

ActionResult GameServer::start_server() {
  MutexLock lock(actions_);
  cancel_restart_locked();
  return start_locked();
}

ActionResult GameServer::start_locked() {
  if (running()) return ActionResult::failure("Serveur deja lance");
  std::error_code ec;
  if (!fs::exists(workdir_ / SERVER_JAR, ec)) {
    return ActionResult::failure(std::string(SERVER_JAR) + " introuvable");
  }
  const LiveMode launch_mode = mode.load();
  if (launch_mode == LiveMode::survie) {
    try {
      _ensure_survie_server(workdir_);
      // The streamer agreed in the main folder; a server in its own folder
      // would stop at once for want of that agreement.
      if (copy_eula_into_survie(workdir_)) {
        logs_._log(ConsoleStream::SERVEUR, ">> eula.txt du dossier principal copie dans survie/");
      }
    } catch (const std::exception& failure) {
      return ActionResult::failure(std::string("Setup survie: ") + failure.what());
    }
  }
  // A server left running by an earlier panel, or started by hand, holds
  // the world: a second one would fail on it, or spoil it.
  if (server_runs_elsewhere(game_server_folder(workdir_, launch_mode), port_open_)) {
    return ActionResult::failure("Serveur deja lance hors du panneau");
  }

  server_ready = false;
  const bool survie = launch_mode == LiveMode::survie;
  logs_._log(ConsoleStream::SERVEUR, ">> Demarrage du serveur " + upper(to_text(launch_mode)) +
                                         " (monde " + (survie ? "survie/" : "") + "world)...");
  std::shared_ptr<ChildProcess> process;
  try {
    process = ChildProcess::start(game_server_launch(workdir_, launch_mode, current_environment()));
  } catch (const ProgramNotFound&) {
    logs_._log(ConsoleStream::SERVEUR, "!! Java introuvable. Installe Java.");
    return ActionResult::failure("Java introuvable");
  }
  const auto run = std::make_shared<Run>(launch_mode);
  server_proc = process;
  run_ = run;
  eula_ = nullptr;
  restart_.started();
  if (guardian_) guardian_->write_on_death("server", process, stop_line());

  threads_.start([this, process, run] {
    _read(
        logs_, ConsoleStream::SERVEUR, *process,
        [this, &run](std::string_view line) {
          if (is_readiness_line(line)) {
            run->was_ready = true;
            if (!server_ready.exchange(true)) play_ready_sound_();
          } else if (is_eula_refusal_line(line)) {
            run->eula_refused = true;
          }
          if (run->eula_address.empty() && line.find("EULA") != std::string_view::npos) {
            run->eula_address = first_address(line).value_or("");
          }
        },
        // A run that ends after the next one has started (its output read
        // late) leaves that one's readiness alone.
        [this, process] {
          if (server_proc.load() == process) server_ready = false;
        },
        &input_order_);
    run->end();
    after_run(*process, *run);
  });
  check_disk();
  threads_.start([this, run] {
    while (!run->wait_end(disk_check_every_)) check_disk();
  });
  return ActionResult::success("Serveur en demarrage");
}

// Runs on the reader's thread once the output has ended.
void GameServer::after_run(ChildProcess& process, Run& run) {
  if (run.eula_refused) {
    // Told once the process has ended, so that the notice's button can
    // start the server at once.
    process.wait_for(std::chrono::seconds(5));
    const std::string file = eula_file_text(run.mode);
    std::string address = run.eula_address;
    if (address.empty()) {
      address = first_address(read_head(workdir_ / fs::path(file))).value_or("");
    }
    eula_ = std::make_shared<const EulaNotice>(EulaNotice{run.mode, file, std::move(address)});
  }
  if (!run.was_ready || run.stop_asked) return;
  // The output ends as the process does; give its end a moment to be told.
  process.wait_for(std::chrono::seconds(5));
  MutexLock lock(actions_);
  if (run.stop_asked) return;
  handle_crash(restart_, threads_, process,
               {logs_, ConsoleStream::SERVEUR, "Le serveur", play_alert_sound_},
               [this, mode = run.mode](AutoRestart::Ticket ticket) {
                 restart_after_crash(ticket, mode);
               });
}

void GameServer::restart_after_crash(AutoRestart::Ticket ticket, LiveMode run_mode) {
  MutexLock lock(actions_);
  if (!restart_.take(ticket)) return;
  mode = run_mode;
  // start_restarted runs the start here, under the lock.
  start_restarted(logs_, ConsoleStream::SERVEUR,
                  [this]() REQUIRES(actions_) { return start_locked(); });
}

void GameServer::cancel_restart_locked() {
  if (restart_.cancel()) logs_._log(ConsoleStream::SERVEUR, kRestartCancelledLine);
}

bool GameServer::cancel_restart() {
  MutexLock lock(actions_);
  const bool was_pending = restart_.cancel();
  if (was_pending) logs_._log(ConsoleStream::SERVEUR, kRestartCancelledLine);
  return was_pending;
}

void GameServer::close() { restart_.close(); }

void GameServer::check_disk() {
  const std::optional<std::uintmax_t> free = free_space_ ? free_space_() : std::nullopt;
  if (!free) return;
  const std::int64_t mb = static_cast<std::int64_t>(*free >> 20);
  const bool low = *free < kLowDiskBytes;
  const bool was_low = low_disk_mb_.exchange(low ? mb : -1) >= 0;
  if (low && !was_low) {
    logs_._log(ConsoleStream::SERVEUR,
               ">> Espace disque faible : " + std::to_string(mb) + " Mo libres (moins de 1 Go).");
  } else if (!low && was_low) {
    logs_._log(ConsoleStream::SERVEUR,
               ">> Espace disque de nouveau suffisant : " + std::to_string(mb) + " Mo libres.");
  }
}

std::optional<std::int64_t> GameServer::low_disk_mb() const {
  const std::int64_t mb = low_disk_mb_.load();
  return mb >= 0 ? std::optional<std::int64_t>(mb) : std::nullopt;
}

ActionResult GameServer::send_server(std::string_view command) {
  MutexLock lock(actions_);
  const std::string_view trimmed = trim_white_space(command);
  const std::shared_ptr<ChildProcess> process = server_proc.load();
  if (!process || !process->running()) return ActionResult::failure("Serveur non lance");
  if (trimmed.empty()) return ActionResult::failure();
  const std::string line = std::string(trimmed) + std::string(kLineSeparator);
  if (is_stop_command(trimmed)) {
    if (const std::shared_ptr<Run> run = run_.load()) run->stop_asked = true;
  }
  MutexLock in_order(input_order_);
  if (std::optional<std::string> error = process->write_input(line)) {
    return ActionResult::failure("Echec: " + *error);
  }
  logs_._log(ConsoleStream::SERVEUR, "> " + std::string(trimmed));
  return ActionResult::success();
}

ActionResult GameServer::stop_server() {
  MutexLock lock(actions_);
  cancel_restart_locked();
  const std::shared_ptr<ChildProcess> process = server_proc.load();
  if (!process || !process->running()) {
    server_ready = false;
    return ActionResult::failure("Serveur non lance");
  }
  if (const std::shared_ptr<Run> run = run_.load()) run->stop_asked = true;
  MutexLock in_order(input_order_);
  // A failed write is no failure of the stop: the waiter still kills it.
  process->write_input(stop_line());
  threads_.start([this, process] { _force_kill(process); });
  logs_._log(ConsoleStream::SERVEUR, ">> Arret demande...");
  return ActionResult::success("Arret du serveur...");
}

void GameServer::_force_kill(const std::shared_ptr<ChildProcess>& process) {
  if (!process->wait_for(kill_delay_)) process->kill();
  // Not once a start after the stop has its own run.
  if (server_proc.load() == process) server_ready = false;
}

ActionResult GameServer::delete_world() {
  MutexLock lock(actions_);
  if (running()) return ActionResult::failure("Arrete le serveur d'abord !");
  cancel_restart_locked();
  const LiveMode current = mode.load();
  const WorldDeletion result = kept_.keep(current, std::time(nullptr));
  if (result.failed_name) {
    return ActionResult::failure("Echec " + *result.failed_name + ": " + result.error);
  }
  const std::string deleted = join(result.deleted);
  const std::string mode_text(to_text(current));
  logs_._log(ConsoleStream::SERVEUR, ">> Monde " + mode_text + " supprime : " + deleted);
  return ActionResult::success("Monde " + mode_text + " supprime (" + deleted + ")");
}

ActionResult GameServer::restore_world(std::string_view name) {
  MutexLock lock(actions_);
  if (running()) return ActionResult::failure("Arrete le serveur d'abord !");
  cancel_restart_locked();
  const WorldRestore result = kept_.restore(name, std::time(nullptr));
  switch (result.outcome) {
    case WorldRestore::Outcome::not_found:
      return ActionResult::failure("Monde garde introuvable");
    case WorldRestore::Outcome::failed:
      return ActionResult::failure("Echec restauration: " + result.error);
    case WorldRestore::Outcome::restored:
      break;
  }
  const std::string mode_text(to_text(result.mode));
  logs_._log(ConsoleStream::SERVEUR, ">> Monde " + mode_text + " restaure : " + std::string(name));
  return ActionResult::success("Monde " + mode_text + " restaure (" + std::string(name) + ")");
}

ActionResult GameServer::accept_eula() {
  MutexLock lock(actions_);
  if (running()) return ActionResult::failure("Serveur deja lance");
  const std::shared_ptr<const EulaNotice> notice = eula_.load();
  if (!notice) return ActionResult::failure("Aucune EULA a accepter");
  try {
    agree_to_eula(game_server_folder(workdir_, notice->mode));
  } catch (const std::exception& failure) {
    return ActionResult::failure(std::string("Echec: ") + failure.what());
  }
  logs_._log(ConsoleStream::SERVEUR, ">> EULA acceptee (" + notice->file + ")");
  eula_ = nullptr;
  mode = notice->mode;
  cancel_restart_locked();
  return start_locked();
}

}  // namespace launcher
