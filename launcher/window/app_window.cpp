/*
 * Picks the browser for the panel window, prepares its arguments and size, and follows the
 * window's life. AppWindowWatch is a state machine without system calls: the caller passes in what
 * it sees, with the time, and carries out the returned step. When next answers launch, the launch
 * is already counted, so launched is for a browser started without it.
 */
#include "launcher/window/app_window.h"

#include <algorithm>

#include "launcher/launch/app_browser_launch.h"
#include "launcher/window/window_host.h"

namespace launcher {

namespace fs = std::filesystem;

std::string find_app_browser(
    const std::function<bool(const fs::path&)>& exists,
    const std::function<std::optional<fs::path>(std::string_view)>& app_path,
    const fs::path& local_app_data) {
  // The overlay's search with the registry in place of the command search.
  return _find_browser(
      exists, [&](std::string_view command) { return app_path(std::string(command) + ".exe"); },
      local_app_data);
}

std::vector<std::string> app_window_extra_arguments() {
  std::vector<std::string> arguments;
  for (std::string_view rest = WEBVIEW_ARGUMENTS; !rest.empty();) {
    const std::size_t space = rest.find(' ');
    // A space at the very front yields no argument, so doubled spaces do no harm. Without any
    // space left, substr takes the whole rest.
    if (space != 0) arguments.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return arguments;
}

bool is_browser_window_class(std::string_view class_name) {
  return class_name.starts_with(BROWSER_WINDOW_CLASS_PREFIX);
}

WindowSize fit_to_work_area(WindowSize wanted, WindowSize work_area, unsigned dpi) {
  if (dpi == 0 || work_area.width <= 0 || work_area.height <= 0) return wanted;
  const auto in_units = [dpi](int pixels) {
    // At 144 dpi, 1920 pixels are 1920 * 96 / 144 = 1280 units. The product is taken in long long
    // so that it cannot overflow int.
    return static_cast<int>(static_cast<long long>(pixels) * 96 / dpi);
  };
  return {std::min(wanted.width, in_units(work_area.width)),
          std::min(wanted.height, in_units(work_area.height))};
}

AppWindowWatch::AppWindowWatch(int launches, Times times) : launches_(launches), times_(times) {}

void AppWindowWatch::launched() {
  state_ = State::launched;
  ++launched_;
  gone_since_.reset();
}

AppWindowWatch::Step AppWindowWatch::next(const Look& look) {
  switch (state_) {
    case State::before_launch:
      // The wait for the profile is timed from the first look, not from construction.
      if (!waiting_since_) waiting_since_ = look.now;
      if (look.profile_held && !look.window_present &&
          look.now - *waiting_since_ < times_.profile_wait) {
        return Step::wait;
      }
      launched();
      return Step::launch;
    case State::launched: {
      if (look.window_present) {
        state_ = State::open;
        return Step::wait;
      }
      if (look.launched_running || look.profile_held) {
        // Any sign of life restarts the settle time, so only an unbroken absence counts as a lost
        // launch.
        gone_since_.reset();
        return Step::wait;
      }
      if (!gone_since_) gone_since_ = look.now;
      if (look.now - *gone_since_ < times_.settle) return Step::wait;
      if (launched_ < launches_) {
        state_ = State::before_launch;
        waiting_since_.reset();
        // Goes one level deep at most: the profile is free in this look, so before_launch launches
        // at once.
        return next(look);
      }
      state_ = State::done;
      return Step::failed;
    }
    case State::open:
      if (look.window_present) return Step::wait;
      state_ = State::done;
      return Step::closed;
    case State::done:
      break;
  }
  return Step::wait;
}

}  // namespace launcher
