/*
 * Builds the launch of the Python bot: resolve_python yields an interpreter that live_bot_launch
 * can put first on the command line, and the inherited environment passes through with_variable
 * once per variable.
 */
#include "launcher/launch/live_bot_launch.h"

#include "launcher/process/program_search.h"
#include "launcher/text/system_text.h"

namespace launcher {

std::string resolve_python(const CommandFinder& find_command) {
  for (std::string_view candidate : {"python", "py"}) {
    if (std::optional<std::filesystem::path> found = find_command(candidate)) {
      return path_utf8(*found);
    }
  }
  // Finding nothing is no error here: a missing Python shows up only when the process is started.
  return "python";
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
