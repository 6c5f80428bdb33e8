/*
 * Checks that the loop and the asker agree on whether the work was done, whichever comes first.
 */
#include "launcher/window/loop_handoff.h"

#include <gtest/gtest.h>

#include <thread>

namespace launcher {
namespace {

using namespace std::chrono_literals;

TEST(LoopHandoff, WorkDoneInTimeOrNeverDone) {
  LoopHandoff in_time;
  int done = 0;
  in_time.run([&] { ++done; });
  EXPECT_TRUE(in_time.wait(0ms));
  EXPECT_EQ(done, 1);

  LoopHandoff late;
  EXPECT_FALSE(late.wait(10ms)) << "the loop never came";
  late.run([&] { ++done; });
  EXPECT_EQ(done, 1) << "a loop that comes after the asker gave up must not do it";
}

TEST(LoopHandoff, RacingLoopAndAskerAgree) {
  for (int round = 0; round < 2000; ++round) {
    LoopHandoff handoff;
    bool done = false;
    std::thread loop([&] { handoff.run([&] { done = true; }); });
    const bool waited = handoff.wait(0ms);
    // Joined before the comparison, so that reading the plain bool cannot race with the loop's
    // write.
    loop.join();
    ASSERT_EQ(waited, done) << "round " << round;
  }
}

TEST(LoopHandoff, TakenWorkIsWaitedForPastTheLimit) {
  LoopHandoff handoff;
  std::atomic<bool> started{false};
  std::thread loop([&] {
    handoff.run([&] {
      started = true;
      std::this_thread::sleep_for(50ms);
    });
  });
  while (!started) std::this_thread::yield();
  // A zero limit would cancel work not yet taken; `started` shows that the loop has taken it, so
  // the wait lasts through the sleep.
  EXPECT_TRUE(handoff.wait(0ms));
  loop.join();
}

}  // namespace
}  // namespace launcher
