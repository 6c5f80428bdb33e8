// The program's one kind of lock: a std::mutex that the thread safety
// analysis knows (libstdc++'s own carries no annotations), taken only through
// a MutexLock for a scope.
//
// A wait on a std::condition_variable goes through the MutexLock: the mutex
// is given up during the wait and held again when it returns, so to the
// analysis it stays held. Write the condition as a loop around `wait` in the
// function that holds the lock, where its reads of guarded fields are
// checked (a predicate lambda would be checked as a function of its own,
// without the lock).
#ifndef LAUNCHER_TEXT_MUTEX_H_
#define LAUNCHER_TEXT_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "launcher/text/thread_annotations.h"

namespace launcher {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  friend class MutexLock;
  std::mutex native_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : native_(mutex.native_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Gives the mutex back before the scope ends, and takes it again.
  void unlock() RELEASE() { native_.unlock(); }
  void lock() ACQUIRE() { native_.lock(); }

  // Until `condition` is notified, or a spurious wake-up.
  void wait(std::condition_variable& condition) { condition.wait(native_); }
  // Likewise, until `deadline` at the latest: false once it has passed.
  template <class Clock, class Duration>
  bool wait_until(std::condition_variable& condition,
                  const std::chrono::time_point<Clock, Duration>& deadline) {
    return condition.wait_until(native_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> native_;
};

}  // namespace launcher

#endif  // LAUNCHER_TEXT_MUTEX_H_
