#include "launcher/host/http_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace launcher {
namespace {

// Every request holds its place until the test opens the gate, so the
// counts do not depend on how the threads happen to be scheduled.
TEST(RouteSlots, NoMoreAtOnceThanThePlaces) {
  RouteSlots slots(2);
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most = 0;
  std::vector<int> order;
  bool gate_open = false;

  auto request = [&](int number) {
    const RouteSlots::Place place = slots.take();
    std::unique_lock<std::mutex> lock(mutex);
    ++inside;
    most = std::max(most, inside);
    order.push_back(number);
    changed.notify_all();
    changed.wait(lock, [&] { return gate_open; });
    --inside;
  };

  // The first two are served one after the other; the rest wait in line.
  std::vector<std::thread> requests;
  for (int i = 0; i < 2; ++i) {
    requests.emplace_back(request, i);
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return inside == i + 1; }));
  }
  for (int i = 2; i < 8; ++i) requests.emplace_back(request, i);
  // A waiting request does nothing visible: give the others time to get in
  // wrongly, if they could.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(inside, 2);
    gate_open = true;
  }
  changed.notify_all();
  for (std::thread& thread : requests) thread.join();

  EXPECT_EQ(most, 2);
  ASSERT_EQ(order.size(), 8u);
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(order[1], 1);
  // Every place came back: two more fit at once.
  const RouteSlots::Place a = slots.take();
  const RouteSlots::Place b = slots.take();
}

}  // namespace
}  // namespace launcher
