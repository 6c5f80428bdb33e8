// The objective overlay: the bot's overlay page in a small window that a
// broadcast tool can capture. Preferably a Chromium browser in app mode with
// its own profile; else a window of the panel's own window component; else
// the user's default browser.
//
// Thread-safe: request threads and the overlay auto-open may ask at once; the
// test that an overlay is open and the opening are one step.
#ifndef LAUNCHER_SUPERVISE_OBJECTIVE_OVERLAY_H_
#define LAUNCHER_SUPERVISE_OBJECTIVE_OVERLAY_H_

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/supervise/action_result.h"
#include "launcher/supervise/child_process.h"
#include "launcher/supervise/shared_slot.h"

namespace launcher {

inline constexpr std::string_view OBJ_WIN_TITLE = "OVERLAY OBJECTIF";
inline constexpr int OBJ_WIN_W = 1040;
inline constexpr int OBJ_WIN_H = 240;
inline constexpr std::string_view OVERLAY_PROFILE_DIR = ".overlay_profile";

// The window component as the overlay sees it. Both calls may come from any
// thread while the window loop runs on the main thread.
class OverlayWindows {
 public:
  virtual ~OverlayWindows() = default;
  // Whether a window with this title is open.
  virtual bool has_window(std::string_view title) = 0;
  // Opens a fixed-size window on `url`; true once it exists.
  virtual bool open_fixed_window(const std::string& title, const std::string& url, int width,
                                 int height) = 0;
};

// A Chromium browser: the four usual install places (Edge before Chrome),
// then the commands "msedge" and "chrome"; empty when none is found.
std::string _find_browser(const std::function<bool(const std::filesystem::path&)>& exists,
                          const std::function<std::optional<std::filesystem::path>(std::string_view)>&
                              find_command);
std::string _find_browser();

// The browser's arguments for the overlay page.
std::vector<std::string> overlay_browser_arguments(const std::string& url,
                                                   const std::filesystem::path& workdir);

// Hands the address to the user's default browser; the platform's reason on
// failure.
std::optional<std::string> open_in_default_browser(const std::string& url);

// How the overlay finds a browser and reaches the default one.
struct OverlayPlatform {
  std::function<std::string()> find_browser = [] { return _find_browser(); };
  std::function<std::optional<std::string>(const std::string&)> open_default =
      open_in_default_browser;
};

class ObjectiveOverlay {
 public:
  using Platform = OverlayPlatform;

  ObjectiveOverlay(std::filesystem::path workdir, std::string url, OverlayWindows* windows,
                   Platform platform = {});

  ActionResult objective_window();

  // The browser last started for the overlay; the panel never ends it.
  SharedSlot<ChildProcess> _overlay_proc;

 private:
  const std::filesystem::path workdir_;
  const std::string url_;
  OverlayWindows* const windows_;  // may be null: no window component
  const Platform platform_;
  std::mutex open_;
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_OBJECTIVE_OVERLAY_H_
