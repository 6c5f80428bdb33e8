#include "launcher/window/app_window.h"

#include "launcher/launch/app_browser_launch.h"
#include "launcher/window/window_host.h"

namespace launcher {

namespace fs = std::filesystem;

std::string find_app_browser(
    const std::function<bool(const fs::path&)>& exists,
    const std::function<std::optional<fs::path>(std::string_view)>& app_path) {
  // The overlay's search with the registry in place of the command search.
  return _find_browser(exists, [&](std::string_view command) {
    return app_path(std::string(command) + ".exe");
  });
}

std::vector<std::string> app_window_extra_arguments() {
  std::vector<std::string> arguments;
  for (std::string_view rest = WEBVIEW_ARGUMENTS; !rest.empty();) {
    const std::size_t space = rest.find(' ');
    if (space != 0) arguments.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return arguments;
}

bool is_app_window_title(std::string_view title, std::string_view url,
                         std::string_view own_title) {
  if (title.empty()) return false;
  if (title == own_title) return true;
  std::string_view address = url;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (address.starts_with(scheme)) address.remove_prefix(scheme.size());
  }
  while (address.ends_with('/')) address.remove_suffix(1);
  return !address.empty() && title.find(address) != std::string_view::npos;
}

bool AppWindowWatch::closed(bool browser_running, bool window_present, Clock::time_point now) {
  if (closed_) return true;
  if (window_present) {
    seen_ = true;
    return false;
  }
  if (seen_) {
    closed_ = true;
  } else if (!browser_running) {
    if (!ended_at_) ended_at_ = now;
    closed_ = now - *ended_at_ >= grace_;
  }
  return closed_;
}

}  // namespace launcher
