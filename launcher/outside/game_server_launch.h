// How the game server is started: its command line, folder and environment,
// and the two lines of its console the panel relies on. Pure functions.
#ifndef LAUNCHER_OUTSIDE_GAME_SERVER_LAUNCH_H_
#define LAUNCHER_OUTSIDE_GAME_SERVER_LAUNCH_H_

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/outside/launch_spec.h"
#include "launcher/outside/live_mode.h"

namespace launcher {

inline constexpr std::string_view SERVER_JAR = "server.jar";
inline constexpr std::string_view SURVIE_DIR_NAME = "survie";
inline constexpr std::string_view RAM = "16G";
inline constexpr std::string_view STOP_COMMAND = "stop";

// The 20 JVM options, "-Xms16G" and "-Xmx16G" first.
std::vector<std::string> SERVER_JVM_FLAGS();

// WORKDIR in mode "objectif", its folder "survie" in mode "survie".
std::filesystem::path game_server_folder(const std::filesystem::path& workdir, LiveMode mode);

// "java", the JVM options, "-jar", the jar in WORKDIR, "nogui"; the mode's
// folder; the given environment (the panel's own).
LaunchSpec game_server_launch(const std::filesystem::path& workdir, LiveMode mode,
                              std::vector<std::string> environment);

// A line holding both "Done (" and "For help": the server has started.
bool is_readiness_line(std::string_view line);

}  // namespace launcher

#endif  // LAUNCHER_OUTSIDE_GAME_SERVER_LAUNCH_H_
