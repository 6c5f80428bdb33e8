// A piece of work handed from another thread to the window loop, which the
// asker stops waiting for after a time limit: the loop then never does it,
// however late it comes to it. Create it on the asker's side; `run` on the
// loop's thread and `wait` on the asker's may meet in any order.
#ifndef LAUNCHER_WINDOW_LOOP_HANDOFF_H_
#define LAUNCHER_WINDOW_LOOP_HANDOFF_H_

#include <atomic>
#include <chrono>
#include <future>

namespace launcher {

class LoopHandoff {
 public:
  LoopHandoff() : done_(finished_.get_future()) {}

  // The window loop: does `work` unless the asker has given up.
  template <class Work>
  void run(Work&& work) {
    if (!settle(kTaken)) return;
    struct Finish {
      std::promise<void>& finished;
      ~Finish() { finished.set_value(); }
    } finish{finished_};
    work();
  }

  // The asker: true once the loop has done the work. The loop has `limit`
  // to take it; once it has, the wait lasts until the work is done.
  bool wait(std::chrono::milliseconds limit) {
    if (done_.wait_for(limit) == std::future_status::ready) return true;
    if (settle(kCancelled)) return false;
    done_.wait();
    return true;
  }

 private:
  enum State { kPending, kTaken, kCancelled };
  bool settle(State outcome) {
    int expected = kPending;
    return state_.compare_exchange_strong(expected, outcome);
  }

  std::atomic<int> state_{kPending};
  std::promise<void> finished_;
  std::future<void> done_;
};

}  // namespace launcher

#endif  // LAUNCHER_WINDOW_LOOP_HANDOFF_H_
