/*
 * Checks the bot's launch in both modes and the order in which the interpreter is chosen, with a
 * map standing in for the command search so that the result does not depend on what is installed.
 */
#include "launcher/launch/live_bot_launch.h"

#include <gtest/gtest.h>

#include <map>

namespace launcher {
namespace {

TEST(LiveBotLaunch, CommandLineFolderAndEnvironment) {
  // LIVE_MODE and PYTHONIOENCODING come in with other values and PYTHONUNBUFFERED is absent, so
  // the same list exercises both replacing and adding.
  const std::vector<std::string> inherited = {"PATH=/usr/bin", "LIVE_MODE=old",
                                              "PYTHONIOENCODING=latin-1", "HOME=/home/s",
                                              "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--x"};
  for (LiveMode mode : {LiveMode::objectif, LiveMode::survie}) {
    const LaunchSpec spec = live_bot_launch("/srv/live", "/usr/bin/python3", mode, inherited);
    EXPECT_EQ(spec.argv, (std::vector<std::string>{"/usr/bin/python3", "-u", "quorvel.py"}));
    EXPECT_EQ(spec.cwd, "/srv/live");
    EXPECT_FALSE(spec.pipe_input);
    EXPECT_TRUE(spec.pipe_output);
    EXPECT_EQ(spec.creation_flags, NO_WINDOW);

    // A multimap keeps repeated names, so a leftover "LIVE_MODE=old" beside the new entry would
    // show in the counts; a plain map would hide it.
    std::multimap<std::string, std::string> env;
    for (const std::string& entry : spec.env) {
      env.emplace(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    }
    EXPECT_EQ(env.size(), 6u) << "three kept, two replaced, one added";
    EXPECT_EQ(env.count("LIVE_MODE"), 1u);
    EXPECT_EQ(env.find("LIVE_MODE")->second, to_text(mode));
    EXPECT_EQ(env.find("PYTHONIOENCODING")->second, "utf-8");
    EXPECT_EQ(env.find("PYTHONUNBUFFERED")->second, "1");
    EXPECT_EQ(env.find("HOME")->second, "/home/s");
    EXPECT_EQ(env.find("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS")->second, "--x");
  }
}

TEST(LiveBotLaunch, PythonResolution) {
  using Found = std::map<std::string, std::string>;
  static const struct {
    const char* name;
    Found installed;
    const char* python;
  } kCases[] = {
      {"python first", {{"python", "/a/python"}, {"py", "/b/py"}}, "/a/python"},
      {"py when no python", {{"py", "/b/py"}}, "/b/py"},
      {"bare name when neither", {}, "python"},
  };
  for (const auto& c : kCases) {
    // Holds c by reference, which works because the finder is used only within this pass of the
    // loop.
    const auto finder = [&](std::string_view name) -> std::optional<std::filesystem::path> {
      const auto it = c.installed.find(std::string(name));
      if (it == c.installed.end()) return std::nullopt;
      return std::filesystem::path(it->second);
    };
    EXPECT_EQ(resolve_python(finder), c.python) << c.name;
  }
}

}  // namespace
}  // namespace launcher
