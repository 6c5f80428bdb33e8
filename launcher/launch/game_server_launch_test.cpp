/*
 * Checks the server's launch data and the readiness test by direct calls, so neither Java nor a
 * child process is needed. The command line is compared as a whole, but with one assembled from
 * the same SERVER_JVM_FLAGS array, so a wrong flag would pass there. The flags therefore have a
 * test of their own.
 */
#include "launcher/launch/game_server_launch.h"

#include <gtest/gtest.h>

#include <set>

#include "launcher/text/system_text.h"

namespace launcher {
namespace {

TEST(GameServerLaunch, CommandLineFolderAndEnvironment) {
  std::vector<std::string> expected_argv = {"java"};
  expected_argv.insert(expected_argv.end(), SERVER_JVM_FLAGS.begin(), SERVER_JVM_FLAGS.end());
  expected_argv.insert(expected_argv.end(),
                       {"-jar", path_utf8(std::filesystem::path("/srv/live") / "server.jar"),
                        "nogui"});
  static const struct {
    LiveMode mode;
    const char* folder;
  } kCases[] = {{LiveMode::objectif, "/srv/live"}, {LiveMode::survie, "/srv/live/survie"}};
  for (const auto& c : kCases) {
    LaunchSpec spec = game_server_launch("/srv/live", c.mode, {"PATH=/bin", "A=b"});
    EXPECT_EQ(spec.argv, expected_argv) << to_text(c.mode);
    EXPECT_EQ(spec.cwd, c.folder) << to_text(c.mode);
    EXPECT_EQ(spec.env, (std::vector<std::string>{"PATH=/bin", "A=b"}));
    EXPECT_EQ(spec.creation_flags, NO_WINDOW);
    // game_server_launch does not set the pipes, so these two checks pin the defaults of
    // LaunchSpec.
    EXPECT_TRUE(spec.pipe_input);
    EXPECT_TRUE(spec.pipe_output);
  }
}

// The JVM reads its options before "-jar": each one an option of the JVM,
// none given twice (the last would win unseen), and the heap both at start
// and at most of RAM.
TEST(GameServerLaunch, JvmOptionsGiveTheServerItsHeap) {
  std::set<std::string_view> seen;
  for (std::string_view flag : SERVER_JVM_FLAGS) {
    EXPECT_TRUE(flag.starts_with("-X")) << flag;
    // The name has to be unique, whatever the value: "-XX:SurvivorRatio=32" is cut to
    // "-XX:SurvivorRatio", "-Xms16G" to its first four characters, "-Xms". A switch such as
    // "-XX:+UseG1GC" has no '=', so find gives npos and substr keeps it whole.
    const std::string_view name = flag.substr(0, flag.starts_with("-XX:") ? flag.find('=') : 4);
    EXPECT_TRUE(seen.insert(name).second) << "given twice: " << name;
  }
  // The array spells 16G out, so changing RAM alone fails here.
  EXPECT_EQ(SERVER_JVM_FLAGS[0], "-Xms" + std::string(RAM));
  EXPECT_EQ(SERVER_JVM_FLAGS[1], "-Xmx" + std::string(RAM));
}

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
