/*
 * Locates an Edge or Chrome program and turns it, a page and an environment into a LaunchSpec. The
 * search and the launch are independent: the caller passes the path found by _find_browser() on to
 * app_browser_launch(), which takes its switches from app_browser_arguments() and adds what Edge
 * alone needs.
 */
#include "launcher/launch/app_browser_launch.h"

#include "launcher/process/program_search.h"
#include "launcher/text/ascii.h"
#include "launcher/text/system_text.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

// The last part of a program's path, whichever separator it is written with.
std::string_view program_file_name(std::string_view program) {
  // Both separators count: "D:/apps/MSEDGE.EXE" gives "MSEDGE.EXE", and a bare name is returned
  // whole. The result views the caller's text and must not outlive it.
  const std::size_t separator = program.find_last_of("/\\");
  return separator == std::string_view::npos ? program : program.substr(separator + 1);
}

}  // namespace

std::string _find_browser(const FileCheck& exists, const ProgramLookup& find_command,
                          const fs::path& local_app_data) {
  static const char* const kInstallPlaces[] = {
      R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
      R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
      R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
      R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
  };
  // The first hit wins, so the order of the table is the order of preference.
  for (const char* place : kInstallPlaces) {
    if (exists(place)) return place;
  }
  // With an empty folder the joined path would be relative and be looked up in the current
  // directory.
  if (!local_app_data.empty()) {
    const fs::path own = local_app_data / "Google" / "Chrome" / "Application" / "chrome.exe";
    if (exists(own)) return path_utf8(own);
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
        // With the error code, a place that cannot be examined counts as absent instead of
        // throwing.
        std::error_code ec;
        return fs::exists(path, ec);
#else
        (void)path;  // drive paths mean nothing here
        // Only the command search can then find a browser, as the local folder is empty here too.
        return false;
#endif
      },
      find_command,
#ifdef _WIN32
      utf8_path(environment_value(current_environment(), "LOCALAPPDATA").value_or(""))
#else
      fs::path()
#endif
  );
}

std::vector<std::string> app_browser_arguments(const AppWindowPage& page,
                                               const std::vector<std::string>& extra) {
  std::vector<std::string> arguments = {
      "--app=" + page.url,
      "--window-size=" + std::to_string(page.width) + "," + std::to_string(page.height),
      "--user-data-dir=" + path_utf8(page.profile),
      "--no-first-run",
      "--no-default-browser-check",
      "--hide-crash-restore-bubble",
      "--disable-sync",
      "--disable-search-engine-choice-screen",
  };
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

LaunchSpec app_browser_launch(const std::string& browser, const AppWindowPage& page,
                              std::vector<std::string> environment,
                              const std::vector<std::string>& extra) {
  LaunchSpec spec;
  spec.argv = {browser};
  for (std::string& argument : app_browser_arguments(page, extra)) {
    spec.argv.push_back(std::move(argument));
  }
  // Only the file name decides, in any letter case: "C:/tools/msedge.exe.old/chrome.exe" is not
  // Edge.
  if (iequals(program_file_name(browser), "msedge.exe")) {
    spec.argv.push_back("--edge-skip-compat-layer-relaunch");
  }
  // Dropped for every browser, not just for Edge.
  spec.env = without_variable(std::move(environment), "__COMPAT_LAYER");
  spec.pipe_input = false;
  spec.pipe_output = false;
  return spec;
}

}  // namespace launcher
