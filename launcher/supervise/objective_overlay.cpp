#include "launcher/supervise/objective_overlay.h"

#include "launcher/text/system_text.h"

namespace launcher {

namespace fs = std::filesystem;

std::string _find_browser(
    const std::function<bool(const fs::path&)>& exists,
    const std::function<std::optional<fs::path>(std::string_view)>& find_command) {
  static const char* const kInstallPlaces[] = {
      R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
      R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
      R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
      R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
  };
  for (const char* place : kInstallPlaces) {
    if (exists(place)) return place;
  }
  for (std::string_view command : {"msedge", "chrome"}) {
    if (std::optional<fs::path> found = find_command(command)) return path_utf8(*found);
  }
  return {};
}

std::string _find_browser() {
  return _find_browser(
      [](const fs::path& path) {
#ifdef _WIN32
        std::error_code ec;
        return fs::exists(path, ec);
#else
        (void)path;  // drive paths mean nothing here
        return false;
#endif
      },
      find_command);
}

std::vector<std::string> overlay_browser_arguments(const std::string& url, const fs::path& workdir) {
  return {"--app=" + url,
          "--window-size=" + std::to_string(OBJ_WIN_W) + "," + std::to_string(OBJ_WIN_H),
          "--user-data-dir=" + path_utf8(workdir / OVERLAY_PROFILE_DIR), "--no-first-run",
          "--no-default-browser-check"};
}

ObjectiveOverlay::ObjectiveOverlay(fs::path workdir, std::string url, OverlayWindows* windows,
                                   Platform platform)
    : workdir_(std::move(workdir)),
      url_(std::move(url)),
      windows_(windows),
      platform_(std::move(platform)) {}

ActionResult ObjectiveOverlay::objective_window() {
  std::lock_guard<std::mutex> lock(open_);
  if (const auto browser = _overlay_proc.load(); browser && browser->running()) {
    return ActionResult::success("Fenetre overlay deja ouverte");
  }

  if (const std::string browser = platform_.find_browser(); !browser.empty()) {
    LaunchSpec spec;
    spec.argv = {browser};
    for (std::string& argument : overlay_browser_arguments(url_, workdir_)) {
      spec.argv.push_back(std::move(argument));
    }
    spec.env = current_environment();
    spec.pipe_input = false;
    spec.pipe_output = false;
    try {
      _overlay_proc = ChildProcess::start(spec);
      return ActionResult::success("Fenetre overlay ouverte");
    } catch (const std::exception&) {
      // A browser that cannot start: the panel's own window takes its place.
    }
  }

  if (windows_) {
    if (windows_->has_window(OBJ_WIN_TITLE)) {
      return ActionResult::success("Fenetre objectif deja ouverte");
    }
    if (windows_->open_fixed_window(std::string(OBJ_WIN_TITLE), url_, OBJ_WIN_W, OBJ_WIN_H)) {
      return ActionResult::success("Fenetre objectif ouverte");
    }
  }

  if (std::optional<std::string> error = platform_.open_default(url_)) {
    return ActionResult::failure("Echec: " + *error);
  }
  return ActionResult::success("Objectif ouvert dans le navigateur");
}

}  // namespace launcher
