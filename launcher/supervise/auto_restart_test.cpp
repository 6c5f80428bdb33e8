#include "launcher/supervise/auto_restart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/support/test_support.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using Verdict = AutoRestart::Verdict;

class AutoRestartTest : public testing::Test {
 protected:
  // Each crash is followed by its restart once due, as a supervisor does.
  Verdict crash_at(std::chrono::seconds at) {
    now_ = AutoRestart::Clock::time_point(at);
    return restart_.crashed(threads_, [this](AutoRestart::Ticket ticket) {
      if (restart_.take(ticket)) ++restarts_;
    });
  }

  AutoRestart::Clock::time_point now_{};
  AutoRestart restart_{{.delay = 20ms}, [this] { return now_; }};
  std::atomic<int> restarts_{0};
  BackgroundThreads threads_;
};

// At most three restarts in any ten minutes: a child that keeps crashing is
// left down, and the window slides, so crashes far apart always restart.
TEST_F(AutoRestartTest, GivesUpOnTheFourthCrashWithinTenMinutes) {
  static const struct {
    int at_seconds;  // when the crash comes, in seconds
    Verdict verdict;
  } kCrashes[] = {
      {0, Verdict::scheduled},   {60, Verdict::scheduled}, {120, Verdict::scheduled},
      {180, Verdict::gave_up},   {599, Verdict::gave_up},  {600, Verdict::scheduled},
      {660, Verdict::scheduled}, {700, Verdict::gave_up},  {1400, Verdict::scheduled},
  };
  int expected_restarts = 0;
  for (const auto& crash : kCrashes) {
    EXPECT_EQ(crash_at(std::chrono::seconds(crash.at_seconds)), crash.verdict)
        << "crash at " << crash.at_seconds << " s";
    EXPECT_EQ(restart_.gave_up(), crash.verdict == Verdict::gave_up);
    if (crash.verdict == Verdict::scheduled) {
      ++expected_restarts;
      ASSERT_TRUE(eventually([&] { return restarts_ == expected_restarts; }));
    }
    restart_.started();
  }
}

TEST_F(AutoRestartTest, PendingRestartCountsDownAndACancelDropsIt) {
  restart_.set_pace({.delay = 10s});
  EXPECT_FALSE(restart_.time_left());
  ASSERT_EQ(crash_at(0s), Verdict::scheduled);
  const auto left = restart_.time_left();
  ASSERT_TRUE(left);
  EXPECT_GT(*left, 9s);
  EXPECT_LE(*left, 10s);

  EXPECT_TRUE(restart_.cancel());
  EXPECT_FALSE(restart_.cancel()) << "nothing pending any more";
  EXPECT_FALSE(restart_.time_left());
  EXPECT_FALSE(restart_.take(1)) << "the cancelled ticket is no longer due";
  threads_.wait_all();  // the waiting thread ends at the cancel, not after 10 s
  EXPECT_EQ(restarts_, 0);

  // A cancelled restart was not made: it does not count in the window.
  for (int crash = 0; crash < 3; ++crash) {
    restart_.set_pace({.delay = 1ms});
    ASSERT_EQ(crash_at(std::chrono::seconds(crash)), Verdict::scheduled);
    ASSERT_TRUE(eventually([&] { return restarts_ == crash + 1; }));
  }
}

TEST_F(AutoRestartTest, AClosedOneSchedulesNothingAndDropsWhatWasPending) {
  restart_.set_pace({.delay = 10s});
  ASSERT_EQ(crash_at(0s), Verdict::scheduled);
  restart_.close();
  EXPECT_FALSE(restart_.time_left());
  EXPECT_EQ(crash_at(1s), Verdict::closed);
  threads_.wait_all();
  EXPECT_EQ(restarts_, 0);
}

TEST_F(AutoRestartTest, ANewTicketReplacesAnOldOne) {
  restart_.set_pace({.delay = 10s});
  ASSERT_EQ(crash_at(0s), Verdict::scheduled);
  ASSERT_TRUE(restart_.cancel());
  ASSERT_EQ(crash_at(1s), Verdict::scheduled);
  EXPECT_FALSE(restart_.take(1));
  EXPECT_TRUE(restart_.take(2));
  EXPECT_FALSE(restart_.take(2)) << "taken once";
  threads_.wait_all();
  EXPECT_EQ(restarts_, 0);
}

}  // namespace
}  // namespace launcher
