// How a Chromium browser (Edge or Chrome) is started to show one page in an
// app-mode window with a profile of its own: where the browser is, and its
// command line. Used for the objective overlay and, on Windows, for the
// panel window itself. Pure functions but for the default search.
#ifndef LAUNCHER_LAUNCH_APP_BROWSER_LAUNCH_H_
#define LAUNCHER_LAUNCH_APP_BROWSER_LAUNCH_H_

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/process/launch_spec.h"

namespace launcher {

// The profile folders, in WORKDIR, of the panel window and of the overlay.
inline constexpr std::string_view PANEL_PROFILE_DIR = ".panel_profile";
inline constexpr std::string_view OVERLAY_PROFILE_DIR = ".overlay_profile";

using FileCheck = std::function<bool(const std::filesystem::path& path)>;
using ProgramLookup = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

// A Chromium browser: the four usual install places (Edge before Chrome),
// then Chrome installed for the user alone in `local_app_data`
// (%LOCALAPPDATA%; none when empty), then the commands "msedge" and
// "chrome"; empty when none is found.
std::string _find_browser(const FileCheck& exists, const ProgramLookup& find_command,
                          const std::filesystem::path& local_app_data = {});
// With the file system and the environment (drive paths only on Windows)
// and the command search.
std::string _find_browser();

// One app-mode window of the browser.
struct AppWindowPage {
  std::string url;
  int width = 0;
  int height = 0;
  std::filesystem::path profile;  // the browser's --user-data-dir
};

// The browser's arguments: the page as an app window of the given size in
// the profile, without the prompts a fresh or uncleanly ended profile shows
// (first run, default browser, restoring pages, sync and sign-in, search
// engine choice), then `extra`.
std::vector<std::string> app_browser_arguments(const AppWindowPage& page,
                                               const std::vector<std::string>& extra = {});

// `browser` with those arguments and the given environment; the browser
// keeps the panel's standard streams. Edge is told not to start itself again
// under another compatibility layer (the launched process would end at once),
// and gets no compatibility layer from the panel's environment.
LaunchSpec app_browser_launch(const std::string& browser, const AppWindowPage& page,
                              std::vector<std::string> environment,
                              const std::vector<std::string>& extra = {});

}  // namespace launcher

#endif  // LAUNCHER_LAUNCH_APP_BROWSER_LAUNCH_H_
