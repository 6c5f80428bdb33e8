#include "launcher/http/route_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace launcher {
namespace {

using namespace std::chrono_literals;

// What the requests of the test share. The request threads are detached and
// hold it too, so that a place never given back fails the test in seconds
// instead of leaving the suite waiting on a thread for ever.
struct Requests {
  RouteSlots slots{2};
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most = 0;
  int done = 0;
  std::vector<int> order;
  bool gate_open = false;

  template <class Done>
  bool wait(Done condition) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, condition);
  }
};

// Every request holds its place until the test opens the gate, so the
// counts do not depend on how the threads happen to be scheduled.
TEST(RouteSlots, NoMoreAtOnceThanThePlacesFirstComeFirstServedAndAllGivenBack) {
  auto shared = std::make_shared<Requests>();
  auto request = [shared](int number) {
    Requests& r = *shared;
    {
      const RouteSlots::Place place = r.slots.take();
      std::unique_lock<std::mutex> lock(r.mutex);
      ++r.inside;
      r.most = std::max(r.most, r.inside);
      r.order.push_back(number);
      r.changed.notify_all();
      r.changed.wait(lock, [&] { return r.gate_open; });
      --r.inside;
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.done;
    r.changed.notify_all();
  };

  // The first two are served one after the other; the rest wait in line.
  for (int i = 0; i < 2; ++i) {
    std::thread(request, i).detach();
    ASSERT_TRUE(shared->wait([&] { return shared->inside == i + 1; }));
  }
  for (int i = 2; i < 8; ++i) std::thread(request, i).detach();
  // A waiting request does nothing visible: give the others time to get in
  // wrongly, if they could.
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    EXPECT_EQ(shared->inside, 2);
    shared->gate_open = true;
  }
  shared->changed.notify_all();
  ASSERT_TRUE(shared->wait([&] { return shared->done == 8; })) << "a place was not given back";

  EXPECT_EQ(shared->most, 2);
  ASSERT_EQ(shared->order.size(), 8u);
  EXPECT_EQ(shared->order[0], 0);
  EXPECT_EQ(shared->order[1], 1);

  // Every place came back: two more fit at once.
  std::thread([shared] {
    const RouteSlots::Place a = shared->slots.take();
    const RouteSlots::Place b = shared->slots.take();
    std::lock_guard<std::mutex> lock(shared->mutex);
    ++shared->done;
    shared->changed.notify_all();
  }).detach();
  EXPECT_TRUE(shared->wait([&] { return shared->done == 9; })) << "a place was not given back";
}

}  // namespace
}  // namespace launcher
