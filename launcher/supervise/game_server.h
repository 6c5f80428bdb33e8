// The game server supervisor: starts the server in the recorded mode, follows
// its console, notices its readiness, passes commands, stops it (killing it
// 25 s after a stop request if it still runs) and deletes its world, kept
// aside so that it can be restored. On its own it starts again a server that
// crashed once it was up, tells an EULA the server wants agreed to, and
// watches the free space of the panel's volume while the server runs.
//
// Thread-safe. The actions take one lock, actions_, for their whole run, so
// the test that no server runs and the launch are one step; a restart that
// comes due takes it too. It is held across an action's slow steps on
// purpose (the server's start, a line written to its input, which waits up
// to 5 s for a server that does not read, the guardian's order, the moves of
// a world's folders), so that no action starts on what another leaves half
// done: no start while a stop is being written, no deletion of a world while
// a server starts. The fields are atomics or slots that `status` reads
// without it.
#ifndef LAUNCHER_SUPERVISE_GAME_SERVER_H_
#define LAUNCHER_SUPERVISE_GAME_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launch/live_mode.h"
#include "launcher/process/child_process.h"
#include "launcher/process/guardian.h"
#include "launcher/supervise/action_result.h"
#include "launcher/supervise/auto_restart.h"
#include "launcher/supervise/background_threads.h"
#include "launcher/supervise/console_log.h"
#include "launcher/supervise/kept_worlds.h"
#include "launcher/supervise/process_slot.h"
#include "launcher/supervise/shared_slot.h"
#include "launcher/text/mutex.h"

namespace launcher {

// The last run ended for want of an agreement to the EULA.
struct EulaNotice {
  LiveMode mode;
  std::string file;     // "eula.txt" or "survie/eula.txt"
  std::string address;  // what the server gave to read; may be empty
};

class GameServer {
 public:
  // Below this much free space on the panel's volume, the streamer is told.
  static constexpr std::uintmax_t kLowDiskBytes = std::uintmax_t{1} << 30;

  // `port_open` probes a port of this machine, to notice a server that runs
  // outside the panel; none: only the world's lock tells. `guardian` is told
  // of each server started, to stop it should the panel die; none in tests.
  GameServer(std::filesystem::path workdir, ConsoleLogs& logs,
             std::function<void()> play_ready_sound,
             std::function<bool(int port)> port_open = nullptr, Guardian* guardian = nullptr);
  ~GameServer();

  // The actions. One never calls another: each takes actions_.
  ActionResult start_objectif() EXCLUDES(actions_);
  ActionResult start_survie() EXCLUDES(actions_);
  ActionResult start_server() EXCLUDES(actions_);
  ActionResult send_server(std::string_view command) EXCLUDES(actions_);
  ActionResult stop_server() EXCLUDES(actions_);
  ActionResult delete_world() EXCLUDES(actions_);
  // Writes the agreement the last run asked for, then starts in its mode.
  ActionResult accept_eula() EXCLUDES(actions_);
  // Puts a kept world back in place of its mode's, keeping that one first.
  ActionResult restore_world(std::string_view name) EXCLUDES(actions_);
  // True when a pending restart was dropped.
  bool cancel_restart() EXCLUDES(actions_);
  // The panel closes: no restart from now on.
  void close();

  // Whether the last server started has not ended yet; never waits.
  bool running() const { return server_proc.running(); }

  std::optional<std::chrono::milliseconds> restart_in() const { return restart_.time_left(); }
  bool restart_gave_up() const { return restart_.gave_up(); }
  std::shared_ptr<const EulaNotice> eula_notice() const { return eula_.load(); }
  // The free space in MB while it is low, none otherwise.
  std::optional<std::int64_t> low_disk_mb() const;
  std::vector<KeptWorld> kept_worlds() { return kept_.list(); }

  // Seams of time and of the machine, for tests.
  void set_kill_delay(std::chrono::milliseconds delay) { kill_delay_ = delay; }
  void set_restart_pace(AutoRestart::Pace pace) { restart_.set_pace(pace); }
  void set_alert_sound(std::function<void()> play) { play_alert_sound_ = std::move(play); }
  void set_free_space(std::function<std::optional<std::uintmax_t>()> free_space,
                      std::chrono::milliseconds every) {
    free_space_ = std::move(free_space);
    disk_check_every_ = every;
  }

  // Replaced by each launch, never cleared.
  ProcessSlot server_proc;
  // The current run has printed its readiness line.
  std::atomic<bool> server_ready{false};
  // Recorded by each mode start, whether or not that start succeeds.
  std::atomic<LiveMode> mode{LiveMode::objectif};

 private:
  struct Run;

  ActionResult start_locked() REQUIRES(actions_);
  void cancel_restart_locked() REQUIRES(actions_);
  void after_run(ChildProcess& process, Run& run) EXCLUDES(actions_);
  void restart_after_crash(AutoRestart::Ticket ticket, LiveMode run_mode) EXCLUDES(actions_);
  void check_disk();
  void _force_kill(const std::shared_ptr<ChildProcess>& process);

  const std::filesystem::path workdir_;
  ConsoleLogs& logs_;
  const std::function<void()> play_ready_sound_;
  const std::function<bool(int port)> port_open_;
  Guardian* const guardian_;
  std::function<void()> play_alert_sound_;
  std::function<std::optional<std::uintmax_t>()> free_space_;
  std::chrono::milliseconds disk_check_every_{std::chrono::minutes(1)};
  std::chrono::milliseconds kill_delay_{std::chrono::seconds(25)};
  Mutex actions_;
  // Held by a command's writer from its write to its console line, and by
  // the reader while it appends: the server's answer, read in between,
  // shows below the command it answers. Taken after actions_.
  Mutex input_order_;
  SharedSlot<Run> run_;  // the run of server_proc
  SharedSlot<const EulaNotice> eula_;
  std::atomic<std::int64_t> low_disk_mb_{-1};
  AutoRestart restart_{{.delay = std::chrono::seconds(10)}};
  KeptWorlds kept_;
  // Last member: destroyed first, so the threads finish while all else lives.
  BackgroundThreads threads_;
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_GAME_SERVER_H_
