// Detached helper threads (output readers, stop waiters) that their owner can
// still wait for when it goes away. The panel itself never waits: it ends the
// process without running destructors; tests do.
//
// Thread-safe.
#ifndef LAUNCHER_SUPERVISE_BACKGROUND_THREADS_H_
#define LAUNCHER_SUPERVISE_BACKGROUND_THREADS_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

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
      std::lock_guard<std::mutex> lock(mutex_);
      ++running_;
    }
    try {
      std::thread([this, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
      }).detach();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
      throw;
    }
  }

  void wait_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;  // guarded by mutex_
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_BACKGROUND_THREADS_H_
