/*
 * Checks that a handoff settles once: whichever of take and cancel comes first returns true, and
 * the other then returns false, in sequence and across two threads.
 */
#include "launcher/host/loop_handoff.h"

#include <gtest/gtest.h>

#include <thread>

namespace launcher {
namespace {

TEST(LoopHandoff, TheFirstToSettleWins) {
  LoopHandoff taken;
  EXPECT_TRUE(taken.take());
  EXPECT_FALSE(taken.cancel()) << "the loop has it: the asker waits for it";

  LoopHandoff cancelled;
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_FALSE(cancelled.take()) << "a late loop must not open it";
}

TEST(LoopHandoff, RacingLoopAndAskerNeverBothWin) {
  for (int round = 0; round < 2000; ++round) {
    LoopHandoff handoff;
    bool took = false, cancelled = false;
    std::thread loop([&] { took = handoff.take(); });
    cancelled = handoff.cancel();
    // The join comes before the comparison, so the plain bool written by the other thread can be
    // read without a race.
    loop.join();
    ASSERT_NE(took, cancelled) << "round " << round;
  }
}

}  // namespace
}  // namespace launcher
