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

// Edge, then Chrome: the install places that the overlay knows, then the
// program that the registry's App Paths entry names for "msedge.exe", then
// for "chrome.exe". Empty when there is none.
std::string find_app_browser(
    const std::function<bool(const std::filesystem::path&)>& exists,
    const std::function<std::optional<std::filesystem::path>(std::string_view)>& app_path);

// What an app window's browser gets beyond the app-mode switches: the web
// view's drawing switches, one by one.
std::vector<std::string> app_window_extra_arguments();

// Whether a top-level window's title is that of the app window on `url`:
// the title the panel gave it, or the address the browser shows for a page
// without a title.
bool is_app_window_title(std::string_view title, std::string_view url, std::string_view own_title);

// Decides from repeated looks at the system when an app window counts as
// closed: once it has been seen and is gone, or when the launched browser
// ended without a window ever showing (a launch that another instance took
// over and then lost) for longer than the grace time. Once closed, closed.
class AppWindowWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AppWindowWatch(std::chrono::milliseconds grace = std::chrono::seconds(20))
      : grace_(grace) {}

  bool closed(bool browser_running, bool window_present, Clock::time_point now);

 private:
  std::chrono::milliseconds grace_;
  bool seen_ = false;
  bool closed_ = false;
  std::optional<Clock::time_point> ended_at_;
};

}  // namespace launcher

#endif  // LAUNCHER_WINDOW_APP_WINDOW_H_
