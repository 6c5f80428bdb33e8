#include "launcher/supervise/game_server.h"

#include "launcher/launch/game_server_launch.h"
#include "launcher/supervise/output_reader.h"
#include "launcher/supervise/server_elsewhere.h"
#include "launcher/supervise/survie_folder.h"
#include "launcher/supervise/world_folders.h"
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

std::string join(const std::vector<std::string>& names) {
  if (names.empty()) return "rien";
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

GameServer::GameServer(fs::path workdir, ConsoleLogs& logs, std::function<void()> play_ready_sound,
                       std::function<bool(int port)> port_open, Guardian* guardian)
    : workdir_(std::move(workdir)),
      logs_(logs),
      play_ready_sound_(std::move(play_ready_sound)),
      port_open_(std::move(port_open)),
      guardian_(guardian) {}

ActionResult GameServer::start_objectif() {
  mode = LiveMode::objectif;
  return start_server();
}

ActionResult GameServer::start_survie() {
  mode = LiveMode::survie;
  return start_server();
}

ActionResult GameServer::start_server() {
  std::lock_guard<std::mutex> lock(actions_);
  if (running()) return ActionResult::failure("Serveur deja lance");
  std::error_code ec;
  if (!fs::exists(workdir_ / SERVER_JAR, ec)) {
    return ActionResult::failure(std::string(SERVER_JAR) + " introuvable");
  }
  const LiveMode launch_mode = mode.load();
  if (launch_mode == LiveMode::survie) {
    try {
      _ensure_survie_server(workdir_);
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
  server_proc = process;
  if (guardian_) guardian_->write_on_death("server", process, stop_line());

  threads_.start([this, process] {
    _read(
        logs_, ConsoleStream::SERVEUR, *process,
        [this](std::string_view line) {
          if (is_readiness_line(line) && !server_ready.exchange(true)) play_ready_sound_();
        },
        [this] { server_ready = false; });
  });
  return ActionResult::success("Serveur en demarrage");
}

ActionResult GameServer::send_server(std::string_view command) {
  std::lock_guard<std::mutex> lock(actions_);
  const std::string_view trimmed = trim_white_space(command);
  const std::shared_ptr<ChildProcess> process = server_proc.load();
  if (!process || !process->running()) return ActionResult::failure("Serveur non lance");
  if (trimmed.empty()) return ActionResult::failure();
  const std::string line = std::string(trimmed) + std::string(kLineSeparator);
  if (std::optional<std::string> error = process->write_input(line)) {
    return ActionResult::failure("Echec: " + *error);
  }
  logs_._log(ConsoleStream::SERVEUR, "> " + std::string(trimmed));
  return ActionResult::success();
}

ActionResult GameServer::stop_server() {
  std::lock_guard<std::mutex> lock(actions_);
  const std::shared_ptr<ChildProcess> process = server_proc.load();
  if (!process || !process->running()) {
    server_ready = false;
    return ActionResult::failure("Serveur non lance");
  }
  // A failed write is no failure of the stop: the waiter still kills it.
  process->write_input(stop_line());
  threads_.start([this, process] { _force_kill(process); });
  logs_._log(ConsoleStream::SERVEUR, ">> Arret demande...");
  return ActionResult::success("Arret du serveur...");
}

void GameServer::_force_kill(const std::shared_ptr<ChildProcess>& process) {
  if (!process->wait_for(kill_delay_)) process->kill();
  server_ready = false;
}

ActionResult GameServer::delete_world() {
  std::lock_guard<std::mutex> lock(actions_);
  if (running()) return ActionResult::failure("Arrete le serveur d'abord !");
  const LiveMode current = mode.load();
  const WorldDeletion result = delete_world_folders(game_server_folder(workdir_, current));
  if (result.failed_name) {
    return ActionResult::failure("Echec " + *result.failed_name + ": " + result.error);
  }
  const std::string deleted = join(result.deleted);
  const std::string mode_text(to_text(current));
  logs_._log(ConsoleStream::SERVEUR, ">> Monde " + mode_text + " supprime : " + deleted);
  return ActionResult::success("Monde " + mode_text + " supprime (" + deleted + ")");
}

}  // namespace launcher
