/*
 * Runs each step inside its own try block, so an exception ends only that step.
 */
#include "launcher/host/closing_steps.h"

#include <cstdio>
#include <exception>
#include <string>

namespace launcher {

void run_closing_steps(std::initializer_list<ClosingStep> steps) noexcept {
  for (const auto& [name, step] : steps) {
    try {
      step();
    } catch (const std::exception& failure) {
      // A string_view need not end in a null, which %s requires.
      std::fprintf(stderr, "launcher: %s: %s\n", std::string(name).c_str(), failure.what());
    } catch (...) {
      std::fprintf(stderr, "launcher: %s: unknown failure\n", std::string(name).c_str());
    }
  }
}

}  // namespace launcher
