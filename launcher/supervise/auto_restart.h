// The restarts the panel makes by itself of a child that crashed after it was
// up: one pending restart at a time, due after a delay, which an action of
// the streamer or the closing cancels; and a guard that gives up once `max`
// restarts were made within `window`, so a child that crashes at every start
// is not started in a loop.
//
// Thread-safe. The owner cancels and takes under its own action lock, so a
// restart that comes due and an action of the streamer never both proceed;
// this object's lock is taken inside that one, never around it.
#ifndef LAUNCHER_SUPERVISE_AUTO_RESTART_H_
#define LAUNCHER_SUPERVISE_AUTO_RESTART_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/process/child_process.h"
#include "launcher/supervise/action_result.h"
#include "launcher/supervise/background_threads.h"
#include "launcher/supervise/console_log.h"
#include "launcher/text/mutex.h"

namespace launcher {

class AutoRestart {
 public:
  using Clock = std::chrono::steady_clock;
  using Ticket = std::uint64_t;

  struct Pace {
    std::chrono::milliseconds delay;
    int max_restarts = 3;
    std::chrono::milliseconds window = std::chrono::minutes(10);
  };

  enum class Verdict { scheduled, gave_up, closed };

  // `now` tells the time the window is measured in; tests move it by hand.
  explicit AutoRestart(Pace pace, std::function<Clock::time_point()> now = Clock::now);

  // A run ended by itself. Unless closed or out of restarts, schedules
  // `restart` on `threads` after the delay; it gets the ticket to `take`.
  Verdict crashed(BackgroundThreads& threads, std::function<void(Ticket)> restart);

  // True when the restart of `ticket` is still due: it is taken (and counted
  // in the window), and the caller starts the child.
  bool take(Ticket ticket);

  // Drops the pending restart; true when there was one.
  bool cancel();

  // Drops the pending restart and schedules none from now on.
  void close();

  // A start, by hand or not: the last give-up is no longer news.
  void started();

  // The time until the pending restart, none when nothing is pending.
  std::optional<std::chrono::milliseconds> time_left() const;
  bool gave_up() const;
  std::chrono::milliseconds delay() const;

  void set_pace(Pace pace);

 private:
  mutable Mutex mutex_;
  std::condition_variable changed_;
  Pace pace_ GUARDED_BY(mutex_);
  const std::function<Clock::time_point()> now_;
  std::deque<Clock::time_point> restarts_ GUARDED_BY(mutex_);  // in the window's clock
  Ticket ticket_ GUARDED_BY(mutex_) = 0;                       // the last one handed out
  std::optional<Clock::time_point> due_ GUARDED_BY(mutex_);    // real time
  bool gave_up_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;
};

// How an ended process ended: "code 1", on POSIX "signal SIGKILL" for one
// ended by a signal, on Windows an NTSTATUS such as "code 0xC0000005".
std::string end_description(ChildProcess& process);

// The console line after a crash of `who` ("Le serveur", "Le bot"), telling
// its end and what the panel does about it; empty when closed.
std::string crash_line(std::string_view who, ChildProcess& process, AutoRestart::Verdict verdict,
                       std::chrono::milliseconds delay);

// Where a crash is told: the child's console, its name in the line, the
// alert sound (none in tests).
struct CrashTeller {
  ConsoleLogs& logs;
  ConsoleStream stream;
  std::string_view who;
  const std::function<void()>& alert;
};

// A supervised child crashed after it was up: schedules its restart, or
// gives up, and tells which in its console with the alert. Called under the
// owner's action lock; a restart that cannot be scheduled is told too.
void handle_crash(AutoRestart& restart, BackgroundThreads& threads, ChildProcess& process,
                  const CrashTeller& teller, std::function<void(AutoRestart::Ticket)> start_again);

// The console line of a restart whose start was refused or failed.
std::string restart_failed_line(const ActionResult& start);

// Runs the start of a restart that came due, on the restart's own thread: a
// refusal or a failure, which no request is there to answer, becomes a line
// of the child's console.
void start_restarted(ConsoleLogs& logs, ConsoleStream stream,
                     const std::function<ActionResult()>& start);

inline constexpr std::string_view kRestartCancelledLine = ">> Redemarrage automatique annule.";

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_AUTO_RESTART_H_
