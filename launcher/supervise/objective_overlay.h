// The objective overlay: the bot's overlay page in a small window that a
// broadcast tool can capture. Preferably a Chromium browser in app mode with
// its own profile; else a window of the panel's own window component; else
// the user's default browser.
//
// Thread-safe: request threads and the overlay auto-open may ask at once; the
// test that an overlay is open and the opening are one step, under a lock
// held for the whole opening (the browser's search and start, the wait of up
// to 5 s for the window loop to open a window of the panel's own, the wait
// of up to 10 s for the default browser to take the address), so that two
// asks at once never open two overlays.
#ifndef LAUNCHER_SUPERVISE_OBJECTIVE_OVERLAY_H_
#define LAUNCHER_SUPERVISE_OBJECTIVE_OVERLAY_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/launch/app_browser_launch.h"
#include "launcher/process/child_process.h"
#include "launcher/supervise/action_result.h"
#include "launcher/supervise/process_slot.h"
#include "launcher/text/mutex.h"

namespace launcher {

inline constexpr std::string_view OBJ_WIN_TITLE = "OVERLAY OBJECTIF";
inline constexpr int OBJ_WIN_W = 1040;
inline constexpr int OBJ_WIN_H = 240;

// The two calls of the window component that the overlay uses; both may come
// from any thread while the window loop runs on the main thread. Empty when
// there is no window component.
struct OverlayWindows {
  // Whether a window with this title is open.
  std::function<bool(std::string_view title)> has_window;
  // Opens a fixed-size window on `url`; true once it exists.
  std::function<bool(const std::string& title, const std::string& url, int width, int height)>
      open_fixed_window;
};

// Hands the address to the user's default browser; the platform's reason on
// failure.
std::optional<std::string> open_in_default_browser(const std::string& url);

// Whether the overlay's app-mode window, shown by a browser started for it
// with the given profile, is still to come or open. Safe from any thread.
using BrowserWindowWatch = std::function<std::function<bool()>(
    std::shared_ptr<ChildProcess> browser, const std::filesystem::path& profile)>;

// How the overlay finds a browser, follows its window and reaches the
// default browser.
struct OverlayPlatform {
  std::function<std::string()> find_browser = [] { return _find_browser(); };
  std::function<std::optional<std::string>(const std::string&)> open_default =
      open_in_default_browser;
  // By default, open while the browser's process runs.
  BrowserWindowWatch watch_browser = [](std::shared_ptr<ChildProcess> browser,
                                        const std::filesystem::path&) {
    return std::function<bool()>([browser] { return browser && browser->running(); });
  };
};

class ObjectiveOverlay {
 public:
  using Platform = OverlayPlatform;

  ObjectiveOverlay(std::filesystem::path workdir, std::string url, OverlayWindows windows,
                   Platform platform = {});

  ActionResult objective_window();

  // The browser last started for the overlay; the panel never ends it.
  ProcessSlot _overlay_proc;

 private:
  Mutex open_;
  // Whether the window of the last browser started is still to come or open.
  std::function<bool()> browser_window_open_ GUARDED_BY(open_);
  const std::filesystem::path workdir_;
  const std::string url_;
  const OverlayWindows windows_;
  const Platform platform_;
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_OBJECTIVE_OVERLAY_H_
