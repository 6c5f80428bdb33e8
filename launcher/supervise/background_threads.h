// Detached helper threads (output readers, stop waiters) that their owner can
// still wait for when it goes away. The panel itself never waits: it ends the
// process without running destructors; tests do.
//
// Thread-safe.
#ifndef LAUNCHER_SUPERVISE_BACKGROUND_THREADS_H_
#define LAUNCHER_SUPERVISE_BACKGROUND_THREADS_H_

#include <condition_variable>
#include <functional>
#include <thread>

#include "launcher/text/mutex.h"

namespace launcher {

class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;
  ~BackgroundThreads() { wait_all(); }

  // Runs `work` on a new detached thread; throws std::system_error when no
  // thread can be made.
  void start(std::function<void()> work) {
    {
      MutexLock lock(mutex_);
      ++running_;
    }
    try {
      std::thread([this, work = std::move(work)] {
        work();
        MutexLock lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
      }).detach();
    } catch (...) {
      MutexLock lock(mutex_);
      --running_;
      throw;
    }
  }

  void wait_all() {
    MutexLock lock(mutex_);
    while (running_ != 0) lock.wait(idle_);
  }

 private:
  Mutex mutex_;
  std::condition_variable idle_;
  int running_ GUARDED_BY(mutex_) = 0;
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_BACKGROUND_THREADS_H_
