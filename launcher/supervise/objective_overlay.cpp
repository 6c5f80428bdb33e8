/*
 * Tries three ways to show the overlay page and returns at the first that works: a browser in app
 * mode, the panel's own window, the default browser. Only the last one's error reaches the caller.
 */
#include "launcher/supervise/objective_overlay.h"

#include "launcher/text/system_text.h"

namespace launcher {

namespace fs = std::filesystem;

ObjectiveOverlay::ObjectiveOverlay(fs::path workdir, std::string url, OverlayWindows windows,
                                   Platform platform)
    : workdir_(std::move(workdir)),
      url_(std::move(url)),
      windows_(std::move(windows)),
      platform_(std::move(platform)) {}

ActionResult ObjectiveOverlay::objective_window() {
  MutexLock lock(open_);
  // Empty until a first browser has started; a later start replaces it.
  if (browser_window_open_ && browser_window_open_()) {
    return ActionResult::success("Fenetre overlay deja ouverte");
  }

  if (const std::string browser = platform_.find_browser(); !browser.empty()) {
    const AppWindowPage page{url_, OBJ_WIN_W, OBJ_WIN_H, workdir_ / OVERLAY_PROFILE_DIR};
    try {
      std::shared_ptr<ChildProcess> process =
          ChildProcess::start(app_browser_launch(browser, page, current_environment()));
      // Must come before the move below, which leaves `process` empty.
      browser_window_open_ = platform_.watch_browser(process, page.profile);
      _overlay_proc = std::move(process);
      return ActionResult::success("Fenetre overlay ouverte");
    } catch (const std::exception&) {
      // A browser that cannot start: the panel's own window takes its place.
    }
  }

  if (windows_.has_window && windows_.open_fixed_window) {
    // Nothing about this window is stored here: its title alone tells whether it is open.
    if (windows_.has_window(OBJ_WIN_TITLE)) {
      return ActionResult::success("Fenetre objectif deja ouverte");
    }
    if (windows_.open_fixed_window(std::string(OBJ_WIN_TITLE), url_, OBJ_WIN_W, OBJ_WIN_H)) {
      return ActionResult::success("Fenetre objectif ouverte");
    }
  }

  // No state is kept for this way, so asking again hands the address over again.
  if (std::optional<std::string> error = platform_.open_default(url_)) {
    return ActionResult::failure("Echec: " + *error);
  }
  return ActionResult::success("Objectif ouvert dans le navigateur");
}

}  // namespace launcher
