// The game server supervisor: starts the server in the recorded mode, follows
// its console, notices its readiness, passes commands, stops it (killing it
// 25 s after a stop request if it still runs) and deletes its world.
//
// Thread-safe. The actions take one lock for their whole run, so the test that
// no server runs and the launch are one step; the fields are atomics that
// `status` reads without that lock.
#ifndef LAUNCHER_SUPERVISE_GAME_SERVER_H_
#define LAUNCHER_SUPERVISE_GAME_SERVER_H_

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "launcher/launch/live_mode.h"
#include "launcher/supervise/action_result.h"
#include "launcher/supervise/background_threads.h"
#include "launcher/process/child_process.h"
#include "launcher/process/guardian.h"
#include "launcher/supervise/console_log.h"
#include "launcher/supervise/process_slot.h"

namespace launcher {

class GameServer {
 public:
  // `port_open` probes a port of this machine, to notice a server that runs
  // outside the panel; none: only the world's lock tells. `guardian` is told
  // of each server started, to stop it should the panel die; none in tests.
  GameServer(std::filesystem::path workdir, ConsoleLogs& logs,
             std::function<void()> play_ready_sound,
             std::function<bool(int port)> port_open = nullptr, Guardian* guardian = nullptr);

  ActionResult start_objectif();
  ActionResult start_survie();
  ActionResult start_server();
  ActionResult send_server(std::string_view command);
  ActionResult stop_server();
  ActionResult delete_world();

  // Whether the last server started has not ended yet; never waits.
  bool running() const { return server_proc.running(); }

  // How long a stop request leaves the server before killing it.
  void set_kill_delay(std::chrono::milliseconds delay) { kill_delay_ = delay; }

  // Replaced by each launch, never cleared.
  ProcessSlot server_proc;
  // The current run has printed its readiness line.
  std::atomic<bool> server_ready{false};
  // Recorded by each mode start, whether or not that start succeeds.
  std::atomic<LiveMode> mode{LiveMode::objectif};

 private:
  void _force_kill(const std::shared_ptr<ChildProcess>& process);

  const std::filesystem::path workdir_;
  ConsoleLogs& logs_;
  const std::function<void()> play_ready_sound_;
  const std::function<bool(int port)> port_open_;
  Guardian* const guardian_;
  std::chrono::milliseconds kill_delay_{std::chrono::seconds(25)};
  std::mutex actions_;
  // Last member: destroyed first, so the threads finish while all else lives.
  BackgroundThreads threads_;
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_GAME_SERVER_H_
