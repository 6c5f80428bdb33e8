// What the panel leaves running when it dies without its closing (killed,
// crashed, ended by the system): a copy of the program, started in a mode of
// its own, holds orders for each child (write this to its input, end it).
// The guardian's input is the panel's end of a channel; when that end closes
// without a stand-down, the panel is gone: the guardian carries its orders
// out and ends. A panel that closes by itself stands it down first.
//
// Thread-safe. The guardian starts with the first order, unless one was
// started before; when it ends while the panel runs (killed by hand), a new
// one starts with every order in force. No lock is held while a guardian
// starts or an order travels (a guardian that reads late holds a send for up
// to 5 s): one thread at a time does that work, and an order given
// meanwhile is left to it, so its caller goes on at once.
#ifndef LAUNCHER_PROCESS_GUARDIAN_H_
#define LAUNCHER_PROCESS_GUARDIAN_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "launcher/process/child_process.h"
#include "launcher/process/launch_spec.h"
#include "launcher/text/mutex.h"

namespace launcher {

// The argument that starts the program as a guardian.
inline constexpr std::string_view GUARDIAN_ARGUMENT = "--guardian";

class Guardian {
 public:
  // `command` starts a guardian: the program with GUARDIAN_ARGUMENT. `first`,
  // when given, is a guardian already running, which takes the first orders.
  explicit Guardian(LaunchSpec command, std::shared_ptr<ChildProcess> first = nullptr);
  // Stands the guardian down and waits for its end.
  ~Guardian();
  Guardian(const Guardian&) = delete;
  Guardian& operator=(const Guardian&) = delete;

  // At the panel's death, `farewell` goes to the child's input. Each order
  // replaces the former one of its `role`.
  void write_on_death(std::string_view role, std::shared_ptr<ChildProcess> child,
                      std::string farewell);
  // At the panel's death, the child is ended as ChildProcess::terminate does.
  void end_on_death(std::string_view role, std::shared_ptr<ChildProcess> child);
  // The panel closes by itself: the orders go and the guardian ends without
  // acting. A later order starts a new one. Waits for an order on its way,
  // which must not meet the channel's close.
  void stand_down();

  // The guardian now running, for tests; empty when none runs. A guardian
  // shows here once every order given before or during its start reached it.
  std::shared_ptr<ChildProcess> process() const;

 private:
  struct Order;

  void give(std::string_view role, Order order) EXCLUDES(mutex_);
  void pass_orders() EXCLUDES(mutex_);
  void watch() EXCLUDES(mutex_);

  const LaunchSpec command_;
  mutable Mutex mutex_;
  // Notified when guardian_, busy_ or closing_ changes.
  std::condition_variable changed_;
  std::map<std::string, Order, std::less<>> orders_ GUARDED_BY(mutex_);
  // Published once it has every order; empty while none runs or one starts.
  std::shared_ptr<ChildProcess> guardian_ GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point started_at_ GUARDED_BY(mutex_);
  bool closing_ GUARDED_BY(mutex_) = false;
  // A thread is starting a guardian or passing orders (pass_orders).
  bool busy_ GUARDED_BY(mutex_) = false;
  std::thread watcher_ GUARDED_BY(mutex_);
};

// The guardian's whole life: takes orders on standard input until its end,
// then carries them out unless stood down. Returns the exit status.
int serve_as_guardian();

}  // namespace launcher

#endif  // LAUNCHER_PROCESS_GUARDIAN_H_
