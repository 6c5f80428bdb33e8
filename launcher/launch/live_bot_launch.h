// How the live bot is started: its interpreter, command line, folder and
// environment. Pure functions.
#ifndef LAUNCHER_LAUNCH_LIVE_BOT_LAUNCH_H_
#define LAUNCHER_LAUNCH_LIVE_BOT_LAUNCH_H_

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/process/launch_spec.h"
#include "launcher/launch/live_mode.h"

namespace launcher {

inline constexpr std::string_view TOOLS_SCRIPT = "quorvel.py";

using CommandFinder =
    std::function<std::optional<std::filesystem::path>(std::string_view command)>;

// The path of "python" when the command search finds it, else that of "py",
// else the bare name "python".
std::string resolve_python(const CommandFinder& find_command);

// PYTHON, "-u", "quorvel.py" in WORKDIR; the panel's environment with
// PYTHONUNBUFFERED, PYTHONIOENCODING and LIVE_MODE set; output piped, input
// the panel's own.
LaunchSpec live_bot_launch(const std::filesystem::path& workdir, const std::string& python,
                           LiveMode mode, std::vector<std::string> environment);

}  // namespace launcher

#endif  // LAUNCHER_LAUNCH_LIVE_BOT_LAUNCH_H_
