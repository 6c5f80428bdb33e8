// A piece of work handed from another thread to the window loop, which the
// asker may cancel once it has waited long enough: either the loop takes it
// or the cancel succeeds, never both. Safe from any thread.
#ifndef LAUNCHER_HOST_LOOP_HANDOFF_H_
#define LAUNCHER_HOST_LOOP_HANDOFF_H_

#include <atomic>

namespace launcher {

class LoopHandoff {
 public:
  // The window loop, before doing the work: false once the asker gave up.
  bool take() { return settle(kTaken); }
  // The asker, after waiting in vain: false when the loop has the work
  // already (it will finish it).
  bool cancel() { return settle(kCancelled); }

 private:
  enum State { kPending, kTaken, kCancelled };
  bool settle(State outcome) {
    int expected = kPending;
    return state_.compare_exchange_strong(expected, outcome);
  }
  std::atomic<int> state_{kPending};
};

}  // namespace launcher

#endif  // LAUNCHER_HOST_LOOP_HANDOFF_H_
