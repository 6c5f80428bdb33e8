/*
 * Runs wait_outcome over a signalled, timed-out, failed and abandoned wait and expects ended for
 * the first alone, as a wrong ended would make a stop skip the kill.
 */
#include "launcher/process/wait_outcome_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(WaitOutcome, OnlyASignalledProcessHasEnded) {
  static const struct {
    const char* name;
    DWORD result;
    WaitOutcome outcome;
  } kCases[] = {
      {"signalled", WAIT_OBJECT_0, WaitOutcome::ended},
      {"time-out", WAIT_TIMEOUT, WaitOutcome::not_ended},
      {"failed wait: the kill must still come", WAIT_FAILED, WaitOutcome::not_ended},
      {"abandoned", WAIT_ABANDONED, WaitOutcome::not_ended},
  };
  for (const auto& c : kCases) EXPECT_EQ(wait_outcome(c.result), c.outcome) << c.name;
}

}  // namespace
}  // namespace launcher
