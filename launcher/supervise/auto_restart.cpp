/*
 * Turns a crash into at most one pending restart. crashed hands out a ticket and a due time and
 * parks a background thread until then; the callback that thread runs calls take, which succeeds
 * only while that ticket is still due. A cancel, a close or a newer ticket makes the waiting
 * thread stale through due_ and ticket_, and changed_ wakes it to end early. The free functions
 * word the outcome for the console.
 */
#include "launcher/supervise/auto_restart.h"

#include <cstdio>
#include <cstring>

namespace launcher {

AutoRestart::AutoRestart(Pace pace, std::function<Clock::time_point()> now)
    : pace_(pace), now_(std::move(now)) {}

AutoRestart::Verdict AutoRestart::crashed(BackgroundThreads& threads,
                                          std::function<void(Ticket)> restart) {
  Ticket ticket;
  Clock::time_point due;
  {
    MutexLock lock(mutex_);
    if (closed_) return Verdict::closed;
    const Clock::time_point now = now_();
    while (!restarts_.empty() && now - restarts_.front() >= pace_.window) restarts_.pop_front();
    // Counts restarts taken, not crashes. With 3 in 10 min and restarts at 0, 60 and 120 s, a
    // crash at 599 s gives up; at 600 s the first has left the window and one is scheduled.
    if (static_cast<int>(restarts_.size()) >= pace_.max_restarts) {
      gave_up_ = true;
      return Verdict::gave_up;
    }
    ticket = ++ticket_;
    // Real time, unlike now_, because the condition variable waits on it.
    due = Clock::now() + pace_.delay;
    due_ = due;
  }
  changed_.notify_all();
  // Keeps `this`, so the object must outlive the thread.
  const auto wait_then_restart = [this, ticket, due, restart = std::move(restart)] {
    {
      MutexLock lock(mutex_);
      // Loops because a wake-up may be spurious or meant for another ticket.
      while (ticket_ == ticket && due_ && lock.wait_until(changed_, due)) {
      }
      if (ticket_ != ticket || !due_) return;
    }
    // Runs unlocked, since take locks mutex_ itself; take also catches a cancel that slips in
    // here.
    restart(ticket);
  };
  try {
    threads.start(wait_then_restart);
  } catch (...) {
    // Without a thread nothing would ever take this restart, so it must not stay pending.
    cancel();
    throw;
  }
  return Verdict::scheduled;
}

bool AutoRestart::take(Ticket ticket) {
  MutexLock lock(mutex_);
  if (ticket != ticket_ || !due_ || closed_) return false;
  due_.reset();
  // Counted here and not in crashed, so a cancelled restart uses up nothing.
  restarts_.push_back(now_());
  return true;
}

bool AutoRestart::cancel() {
  bool was_pending;
  {
    MutexLock lock(mutex_);
    was_pending = due_.has_value();
    due_.reset();
  }
  changed_.notify_all();
  return was_pending;
}

void AutoRestart::close() {
  {
    MutexLock lock(mutex_);
    closed_ = true;
    due_.reset();
  }
  changed_.notify_all();
}

// Clears the flag only: restarts_ stays, so a start does not refill the quota.
void AutoRestart::started() {
  MutexLock lock(mutex_);
  gave_up_ = false;
}

std::optional<std::chrono::milliseconds> AutoRestart::time_left() const {
  MutexLock lock(mutex_);
  if (!due_) return std::nullopt;
  // Rounds up, and gives 0 once the time has passed but the restart is not yet taken.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due_ - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

bool AutoRestart::gave_up() const {
  MutexLock lock(mutex_);
  return gave_up_;
}

std::chrono::milliseconds AutoRestart::delay() const {
  MutexLock lock(mutex_);
  return pace_.delay;
}

// A pending restart keeps its due time; the new delay applies from the next crash.
void AutoRestart::set_pace(Pace pace) {
  MutexLock lock(mutex_);
  pace_ = pace;
}

std::string end_description(ChildProcess& process) {
#ifndef _WIN32
  if (const std::optional<int> signal = process.end_signal()) {
    const char* name = sigabbrev_np(*signal);
    // sigabbrev_np gives "KILL" without its prefix, and null for an unknown number, which is then
    // printed as is.
    return "signal " + (name ? "SIG" + std::string(name) : std::to_string(*signal));
  }
#endif
  const int code = process.exit_code().value_or(-1);
#ifdef _WIN32
  if (code < 0) {
    char hex[16];
    // The cast keeps the bits: -1073741819 prints as 0xC0000005.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    return std::string("code ") + hex;
  }
#endif
  return "code " + std::to_string(code);
}

std::string crash_line(std::string_view who, ChildProcess& process, AutoRestart::Verdict verdict,
                       std::chrono::milliseconds delay) {
  const std::string head =
      ">> " + std::string(who) + " s'est arrete seul (" + end_description(process) + "). ";
  switch (verdict) {
    case AutoRestart::Verdict::scheduled:
      return head + "Redemarrage automatique dans " +
             std::to_string(std::chrono::ceil<std::chrono::seconds>(delay).count()) + " s...";
    case AutoRestart::Verdict::gave_up:
      return head + "3 redemarrages en 10 min : redemarrage automatique abandonne.";
    case AutoRestart::Verdict::closed:
      break;
  }
  return {};
}

std::string restart_failed_line(const ActionResult& start) {
  return ">> Redemarrage automatique impossible : " + start.msg.value_or("echec");
}

void start_restarted(ConsoleLogs& logs, ConsoleStream stream,
                     const std::function<ActionResult()>& start) {
  ActionResult started;
  try {
    started = start();
  } catch (const std::exception& failure) {
    // An exception leaving a background thread would end the whole process.
    started = ActionResult::failure(failure.what());
  }
  if (!started.ok) logs._log(stream, restart_failed_line(started));
}

void handle_crash(AutoRestart& restart, BackgroundThreads& threads, ChildProcess& process,
                  const CrashTeller& teller, std::function<void(AutoRestart::Ticket)> start_again) {
  AutoRestart::Verdict verdict;
  try {
    verdict = restart.crashed(threads, std::move(start_again));
  } catch (const std::exception& failure) {
    teller.logs._log(teller.stream, restart_failed_line(ActionResult::failure(failure.what())));
    return;
  }
  // Closing is silent: no line and no alert.
  if (verdict == AutoRestart::Verdict::closed) return;
  teller.logs._log(teller.stream, crash_line(teller.who, process, verdict, restart.delay()));
  if (teller.alert) teller.alert();
}

}  // namespace launcher
