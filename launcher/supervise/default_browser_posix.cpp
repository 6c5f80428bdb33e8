#include <chrono>

#include "launcher/supervise/objective_overlay.h"

namespace launcher {

std::optional<std::string> open_in_default_browser(const std::string& url) {
  LaunchSpec spec;
  spec.argv = {"xdg-open", url};
  spec.env = current_environment();
  spec.pipe_input = false;
  spec.pipe_output = false;
  try {
    const std::shared_ptr<ChildProcess> opener = ChildProcess::start(spec);
    // xdg-open hands the address over and ends; one that takes longer is
    // still opening it.
    if (!opener->wait_for(std::chrono::seconds(10))) return std::nullopt;
    const int status = opener->exit_code().value_or(0);
    if (status != 0) return "xdg-open exit status " + std::to_string(status);
    return std::nullopt;
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }
}

}  // namespace launcher
