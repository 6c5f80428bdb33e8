// A fixed number of places for the slow routes (the analysis and the viewer
// profile, which each scan the whole event database): requests beyond them
// wait for a place, first come first served, so that many at once neither
// share the cores into a crawl nor each hold a working set in memory.
//
// Thread-safe.
#ifndef LAUNCHER_HTTP_ROUTE_SLOTS_H_
#define LAUNCHER_HTTP_ROUTE_SLOTS_H_

#include <condition_variable>
#include <cstdint>

#include "launcher/text/mutex.h"

namespace launcher {

class RouteSlots {
 public:
  explicit RouteSlots(std::uint64_t places) : places_(places) {}
  RouteSlots(const RouteSlots&) = delete;
  RouteSlots& operator=(const RouteSlots&) = delete;

  // A place, held until the object goes.
  class Place {
   public:
    explicit Place(RouteSlots& slots) : slots_(slots) {}
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { slots_.release(); }

   private:
    RouteSlots& slots_;
  };

  // Waits for a place; the requests that came first get theirs first.
  [[nodiscard]] Place take() {
    MutexLock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    while (ticket >= released_ + places_) lock.wait(freed_);
    return Place(*this);
  }

 private:
  void release() {
    {
      MutexLock lock(mutex_);
      ++released_;
    }
    freed_.notify_all();
  }

  const std::uint64_t places_;
  Mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t next_ticket_ GUARDED_BY(mutex_) = 0;
  std::uint64_t released_ GUARDED_BY(mutex_) = 0;
};

}  // namespace launcher

#endif  // LAUNCHER_HTTP_ROUTE_SLOTS_H_
