/*
 * Builds the game server's launch as data, with a flag list made at each call from RAM.
 * game_server_launch joins the pieces in the order java expects: JVM flags come before "-jar",
 * since what follows the jar's path goes to the server itself.
 */
#include "launcher/outside/game_server_launch.h"

#include "launcher/text/system_text.h"

namespace launcher {

// Both heap flags follow RAM, so one constant changes them together. Order matters further down:
// experimental G1 options such as G1NewSizePercent have to come after UnlockExperimentalVMOptions.
std::vector<std::string> SERVER_JVM_FLAGS() {
  return {"-Xms" + std::string(RAM),
          "-Xmx" + std::string(RAM),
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
          "-XX:MaxTenuringThreshold=1"};
}

std::filesystem::path game_server_folder(const std::filesystem::path& workdir, LiveMode mode) {
  return mode == LiveMode::survie ? workdir / SURVIE_DIR_NAME : workdir;
}

LaunchSpec game_server_launch(const std::filesystem::path& workdir, LiveMode mode,
                              std::vector<std::string> environment) {
  LaunchSpec spec;
  spec.argv.push_back("java");
  // The returned vector belongs to this loop alone and lives until it ends, so its strings can be
  // moved out.
  for (std::string& flag : SERVER_JVM_FLAGS()) spec.argv.push_back(std::move(flag));
  spec.argv.push_back("-jar");
  spec.argv.push_back(path_utf8(workdir / SERVER_JAR));
  spec.argv.push_back("nogui");
  spec.cwd = game_server_folder(workdir, mode);
  spec.env = std::move(environment);
  spec.creation_flags = NO_WINDOW;
  return spec;
}

bool is_readiness_line(std::string_view line) {
  // Both texts are needed, in either order and with this exact case: "Done (1.234s)!" alone gives
  // false.
  return line.find("Done (") != std::string_view::npos &&
         line.find("For help") != std::string_view::npos;
}

}  // namespace launcher
