/*
 * Builds the Python bot's launch as data and holds the helper that edits an environment list.
 * live_bot_launch hands the list through with_variable three times, each call taking the previous
 * result, so the bot gets one value for each variable it sets.
 */
#include "launcher/outside/live_bot_launch.h"

#include <algorithm>
#include <cctype>

#include "launcher/text/system_text.h"

namespace launcher {

namespace {

// Variable names compare without letter case on Windows.
bool same_name(std::string_view a, std::string_view b) {
#ifdef _WIN32
  // The four-iterator form also compares lengths, so "PATH" does not match "PATHEXT". The casts
  // matter because toupper is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
  });
#else
  return a == b;
#endif
}

}  // namespace

std::string resolve_python(const CommandFinder& find_command) {
  for (std::string_view candidate : {"python", "py"}) {
    if (std::optional<std::filesystem::path> found = find_command(candidate)) {
      return path_utf8(*found);
    }
  }
  return "python";
}

std::vector<std::string> with_variable(std::vector<std::string> environment,
                                       std::string_view name, std::string_view value) {
  // Removes every entry of that name before adding the new one, so repeated names end up as a
  // single entry at the end of the list.
  std::erase_if(environment, [&](const std::string& entry) {
    // The search skips the first character because Windows keeps entries such as "=C:=C:\dir":
    // from index 1 the '=' is found at 3 and the name is "=C:". An empty entry gives npos and is
    // kept.
    const std::size_t eq = entry.find('=', entry.empty() ? 0 : 1);
    return eq != std::string::npos && same_name(std::string_view(entry).substr(0, eq), name);
  });
  environment.push_back(std::string(name) + "=" + std::string(value));
  return environment;
}

LaunchSpec live_bot_launch(const std::filesystem::path& workdir, const std::string& python,
                           LiveMode mode, std::vector<std::string> environment) {
  LaunchSpec spec;
  spec.argv = {python, "-u", std::string(TOOLS_SCRIPT)};
  spec.cwd = workdir;
  environment = with_variable(std::move(environment), "PYTHONUNBUFFERED", "1");
  environment = with_variable(std::move(environment), "PYTHONIOENCODING", "utf-8");
  spec.env = with_variable(std::move(environment), "LIVE_MODE", to_text(mode));
  spec.creation_flags = NO_WINDOW;
  spec.pipe_input = false;
  spec.pipe_output = true;
  return spec;
}

}  // namespace launcher
