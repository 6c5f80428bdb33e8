// The panel window where the window component is a Chromium browser in app
// mode (Windows): which browser, its arguments, which top-level window is the
// panel's, and when that window counts as closed. Pure logic, safe from any
// thread; the system calls live in window_host_win32.cpp.
#ifndef LAUNCHER_WINDOW_APP_WINDOW_H_
#define LAUNCHER_WINDOW_APP_WINDOW_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// Edge, then Chrome: the install places that the overlay knows (Chrome of
// the user alone in `local_app_data` included), then the program that the
// registry's App Paths entry names for "msedge.exe", then for "chrome.exe".
// Empty when there is none.
std::string find_app_browser(
    const std::function<bool(const std::filesystem::path&)>& exists,
    const std::function<std::optional<std::filesystem::path>(std::string_view)>& app_path,
    const std::filesystem::path& local_app_data = {});

// What an app window's browser gets beyond the app-mode switches: the web
// view's drawing switches, one by one.
std::vector<std::string> app_window_extra_arguments();

// How Chromium marks its windows: the hidden message-only window of the
// process that serves a profile, titled with the profile's folder (a second
// start on that profile hands its command line to it and ends), and the
// classes of its own top-level windows.
inline constexpr std::string_view BROWSER_PROFILE_WINDOW_CLASS = "Chrome_MessageWindow";
inline constexpr std::string_view BROWSER_WINDOW_CLASS_PREFIX = "Chrome_WidgetWin_";

// Whether a visible unowned top-level window of the profile's process may be
// the app window: one of the browser's own windows, not a system dialog.
bool is_browser_window_class(std::string_view class_name);

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The window size to ask the browser for, in its device-independent units:
// `wanted`, made no larger than the work area (in pixels) at `dpi` dots per
// inch (96 at 100 % scaling). A work area or DPI unknown (0) changes nothing.
WindowSize fit_to_work_area(WindowSize wanted, WindowSize work_area, unsigned dpi);

// Follows one app window from repeated looks at the system, and says what
// to do next: launch the browser, wait, or the window is closed or never
// showed.
//
// - Before a launch, a profile still held by a browser without a window (one
//   that is closing) is waited for, at most `profile_wait`: a launch would be
//   handed to it and lost.
// - After a launch, the window counts as found once a browser window of the
//   process serving the profile shows. The launched process may end at once
//   (the browser started itself again, or handed the launch to the process
//   that serves the profile): only when that process has ended and nobody
//   serves the profile for `settle` has the launch gone nowhere; it is then
//   made again, up to `launches` in all, and after the last the window never
//   showed (failed). A launch that runs without a window yet is waited for.
// - Once found, it is closed when it is gone. Closed or failed stays so.
struct AppWindowTimes {
  std::chrono::milliseconds profile_wait{10000};
  // Generous: a loaded machine may take seconds to start a browser again.
  std::chrono::milliseconds settle{10000};
};

class AppWindowWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using Times = AppWindowTimes;

  struct Look {
    bool launched_running = false;  // the process of the last launch
    bool profile_held = false;      // a process serves the window's profile
    bool window_present = false;    // that process shows a browser window
    Clock::time_point now;
  };

  enum class Step { wait, launch, closed, failed };

  explicit AppWindowWatch(int launches = 2, Times times = Times());

  // For a window whose browser was launched already.
  void launched();

  Step next(const Look& look);

  // Whether the window is still to come or open: neither closed nor failed.
  bool live() const { return state_ != State::done; }

 private:
  enum class State { before_launch, launched, open, done };

  const int launches_;
  const Times times_;
  State state_ = State::before_launch;
  int launched_ = 0;
  std::optional<Clock::time_point> waiting_since_;  // for the profile, before a launch
  std::optional<Clock::time_point> gone_since_;     // launched process ended, profile free
};

}  // namespace launcher

#endif  // LAUNCHER_WINDOW_APP_WINDOW_H_
