// How the game server is started: its command line, folder and environment,
// and the two lines of its console the panel relies on. Pure functions.
#ifndef LAUNCHER_LAUNCH_GAME_SERVER_LAUNCH_H_
#define LAUNCHER_LAUNCH_GAME_SERVER_LAUNCH_H_

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/process/launch_spec.h"
#include "launcher/launch/live_mode.h"

namespace launcher {

inline constexpr std::string_view SERVER_JAR = "server.jar";
inline constexpr std::string_view SURVIE_DIR_NAME = "survie";
inline constexpr std::string_view RAM = "16G";
inline constexpr std::string_view STOP_COMMAND = "stop";

// The 20 JVM options: the heap of RAM at its start and at most, then the
// garbage collector's tuning.
inline constexpr std::array<std::string_view, 20> SERVER_JVM_FLAGS = {
    "-Xms16G",
    "-Xmx16G",
    "-XX:+UseG1GC",
    "-XX:+ParallelRefProcEnabled",
    "-XX:MaxGCPauseMillis=200",
    "-XX:+UnlockExperimentalVMOptions",
    "-XX:+DisableExplicitGC",
    "-XX:+AlwaysPreTouch",
    "-XX:G1NewSizePercent=30",
    "-XX:G1MaxNewSizePercent=40",
    "-XX:G1HeapRegionSize=8M",
    "-XX:G1ReservePercent=20",
    "-XX:G1HeapWastePercent=5",
    "-XX:G1MixedGCCountTarget=4",
    "-XX:InitiatingHeapOccupancyPercent=15",
    "-XX:G1MixedGCLiveThresholdPercent=90",
    "-XX:G1RSetUpdatingPauseTimePercent=5",
    "-XX:SurvivorRatio=32",
    "-XX:+PerfDisableSharedMem",
    "-XX:MaxTenuringThreshold=1",
};

// WORKDIR in mode "objectif", its folder "survie" in mode "survie".
std::filesystem::path game_server_folder(const std::filesystem::path& workdir, LiveMode mode);

// "java", the JVM options, "-jar", the jar in WORKDIR, "nogui"; the mode's
// folder; the given environment (the panel's own).
LaunchSpec game_server_launch(const std::filesystem::path& workdir, LiveMode mode,
                              std::vector<std::string> environment);

// A line holding both "Done (" and "For help": the server has started.
bool is_readiness_line(std::string_view line);

}  // namespace launcher

#endif  // LAUNCHER_LAUNCH_GAME_SERVER_LAUNCH_H_
