// What the panel leaves running when it dies without its closing (killed,
// crashed, ended by the system): a copy of the program, started in a mode of
// its own, holds orders for each child (write this to its input, end it).
// The guardian's input is the panel's end of a channel; when that end closes
// without a stand-down, the panel is gone: the guardian carries its orders
// out and ends. A panel that closes by itself stands it down first.
//
// Thread-safe. The guardian starts with the first order, unless one was
// started before; when it ends while the panel runs (killed by hand), a new
// one starts with every order in force.
#ifndef LAUNCHER_PROCESS_GUARDIAN_H_
#define LAUNCHER_PROCESS_GUARDIAN_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "launcher/process/child_process.h"
#include "launcher/process/launch_spec.h"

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
  // acting. A later order starts a new one.
  void stand_down();

  // The guardian now running, for tests; empty when none runs.
  std::shared_ptr<ChildProcess> process() const;

 private:
  struct Order;

  void give(std::string_view role, Order order);
  void start_locked();
  void watch();

  const LaunchSpec command_;
  mutable std::mutex mutex_;
  std::condition_variable started_;
  std::map<std::string, Order, std::less<>> orders_;
  std::shared_ptr<ChildProcess> guardian_;
  std::chrono::steady_clock::time_point started_at_;
  bool closing_ = false;
  std::thread watcher_;
};

// The guardian's whole life: takes orders on standard input until its end,
// then carries them out unless stood down. Returns the exit status.
int serve_as_guardian();

}  // namespace launcher

#endif  // LAUNCHER_PROCESS_GUARDIAN_H_
