/*
 * Checks the server's launch and the readiness test against values written out by hand. Nothing is
 * started: the functions return data or a bool, which is compared directly. The flags are not
 * taken from SERVER_JVM_FLAGS, so a changed, missing or reordered flag fails the comparison.
 */
#include "launcher/outside/game_server_launch.h"

#include <gtest/gtest.h>

#include "launcher/text/system_text.h"

namespace launcher {
namespace {

TEST(GameServerLaunch, CommandLineFolderAndEnvironment) {
  // "-Xms16G" and "-Xmx16G" are literal here, so a new value of RAM has to be entered in this list
  // too.
  const std::vector<std::string> expected_argv = {
      "java",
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
      "-jar",
      path_utf8(std::filesystem::path("/srv/live") / "server.jar"),
      "nogui",
  };
  static const struct {
    LiveMode mode;
    const char* folder;
  } kCases[] = {{LiveMode::objectif, "/srv/live"}, {LiveMode::survie, "/srv/live/survie"}};
  // The same expected_argv serves both modes: only the folder may differ, and the jar stays in
  // /srv/live even when cwd is /srv/live/survie.
  for (const auto& c : kCases) {
    LaunchSpec spec = game_server_launch("/srv/live", c.mode, {"PATH=/bin", "A=b"});
    EXPECT_EQ(spec.argv, expected_argv) << to_text(c.mode);
    EXPECT_EQ(spec.cwd, c.folder) << to_text(c.mode);
    EXPECT_EQ(spec.env, (std::vector<std::string>{"PATH=/bin", "A=b"}));
    EXPECT_EQ(spec.creation_flags, NO_WINDOW);
    // The launch code leaves the pipes alone, so these hold the LaunchSpec defaults in place.
    EXPECT_TRUE(spec.pipe_input);
    EXPECT_TRUE(spec.pipe_output);
  }
  EXPECT_EQ(SERVER_JVM_FLAGS().size(), 20u);
}

// The rows cover a log prefix, the two texts in reverse order, each text alone, wrong case, and
// "Done(" without its space.
TEST(GameServerLaunch, ReadinessLine) {
  static const struct {
    const char* line;
    bool ready;
  } kCases[] = {
      {"[12:00:01] [Server thread/INFO]: Done (1.234s)! For help, type \"help\"", true},
      {"Done (1.234s)! For help, type \"help\"", true},
      {"For help ... Done (", true},
      {"Done (1.234s)!", false},
      {"For help, type \"help\"", false},
      {"done (1s)! for help", false},
      {"Done(1s)! For help", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_readiness_line(c.line), c.ready) << c.line;
}

}  // namespace
}  // namespace launcher
