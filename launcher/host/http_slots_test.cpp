#include "launcher/host/http_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace launcher {
namespace {

TEST(RouteSlots, NoMoreAtOnceThanThePlaces) {
  RouteSlots slots(2);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < 8; ++i) {
    requests.emplace_back([&] {
      const RouteSlots::Place place = slots.take();
      const int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --inside;
    });
  }
  for (std::thread& request : requests) request.join();
  EXPECT_EQ(most.load(), 2);
  // Every place came back: two more fit at once.
  const RouteSlots::Place a = slots.take();
  const RouteSlots::Place b = slots.take();
}

}  // namespace
}  // namespace launcher
