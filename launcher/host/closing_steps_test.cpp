/*
 * Runs three steps, two of which throw, and checks both what ran and what reached standard error.
 */
#include "launcher/host/closing_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace launcher {
namespace {

TEST(ClosingSteps, AFailingStepIsOneLineAndTheNextStillRuns) {
  std::vector<std::string> ran;
  testing::internal::CaptureStderr();
  run_closing_steps({
      {"stop_server",
       [&] {
         ran.push_back("server");
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                 "thread");
       }},
      {"stop_tools", [&] { ran.push_back("tools"); }},
      {"odd", [] { throw 42; }},
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, (std::vector<std::string>{"server", "tools"}));
  // Only the start is compared, because the system's message text after "thread: " varies by
  // platform.
  EXPECT_EQ(err.rfind("launcher: stop_server: thread: ", 0), 0u) << err;
  EXPECT_NE(err.find("\nlauncher: odd: unknown failure\n"), std::string::npos) << err;
  // Two failures make two lines; the successful step prints nothing.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

}  // namespace
}  // namespace launcher
