// A shared_ptr that several threads read and replace: each read sees a whole
// value. A tiny lock is held only to copy the pointer, so readers never wait
// for anything but another copy.
#ifndef LAUNCHER_SUPERVISE_SHARED_SLOT_H_
#define LAUNCHER_SUPERVISE_SHARED_SLOT_H_

#include <memory>

#include "launcher/text/mutex.h"

namespace launcher {

template <class T>
class SharedSlot {
 public:
  std::shared_ptr<T> load() const {
    MutexLock lock(mutex_);
    return value_;
  }

  SharedSlot& operator=(std::shared_ptr<T> value) {
    MutexLock lock(mutex_);
    value_.swap(value);
    return *this;  // the old value is released outside the lock
  }

 private:
  mutable Mutex mutex_;
  std::shared_ptr<T> value_ GUARDED_BY(mutex_);
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_SHARED_SLOT_H_
