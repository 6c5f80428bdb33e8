// The window component: native windows that each host a web view, and the
// window loop that runs on the main thread until every window is closed.
//
// Create, open and run on the main thread; close_all, has_window and
// open_fixed_window may be called from any thread.
#ifndef LAUNCHER_HOST_WINDOW_HOST_H_
#define LAUNCHER_HOST_WINDOW_HOST_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "launcher/supervise/objective_overlay.h"

namespace launcher {

struct WindowSpec {
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  std::string background;  // "#rrggbb"
  bool resizable = true;
  // Runs to its end before the window goes; the close is never refused.
  std::function<void()> on_closing;
};

// What a fixed window opened for another thread is: no minimum, no closing
// handler; and how long that thread waits for the window loop to open it.
WindowSpec fixed_window_spec(const std::string& title, const std::string& url, int width,
                             int height);
inline constexpr std::chrono::seconds kFixedWindowWait{5};

class WindowHost : public OverlayWindows {
 public:
  // Loads the component; empty, with `problem` naming what is missing, when
  // it cannot be used (no display, no web view runtime). Whatever the
  // component keeps (a browser profile) lies in `workdir`.
  static std::unique_ptr<WindowHost> load(const std::filesystem::path& workdir,
                                          std::string& problem);

  // Opens a window; main thread only.
  virtual void open(const WindowSpec& spec) = 0;

  // Returns once every window is closed.
  virtual void run() = 0;

  // Closes every window through its usual closing path.
  virtual void close_all() = 0;
};

}  // namespace launcher

#endif  // LAUNCHER_HOST_WINDOW_HOST_H_
