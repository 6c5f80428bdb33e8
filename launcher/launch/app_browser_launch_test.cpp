/*
 * Checks the browser search against made-up files and commands, and the launch specification
 * against the switches a browser would read from it. No browser is started and no disk is
 * searched: the lookups are lambdas over each case's sets, and switches() turns an argument list
 * into a map while checking its form.
 */
#include "launcher/launch/app_browser_launch.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "launcher/text/system_text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Each case lists the files and commands that exist and the one path that must win. The local
// folder is left at its empty default, so the user's own Chrome plays no part.
TEST(FindBrowser, OrderOfPlacesThenCommands) {
  const std::string edge86 = R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)";
  const std::string edge = R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)";
  const std::string chrome = R"(C:\Program Files\Google\Chrome\Application\chrome.exe)";
  const std::string chrome86 = R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)";
  using Names = std::set<std::string>;
  static const struct {
    const char* name;
    Names files;
    // A set has no order of its own, so msedge coming before chrome can only be due to the search.
    Names commands;
    std::string found;
  } kCases[] = {
      {"edge in both folders: x86 first", {edge, edge86}, {}, edge86},
      {"chrome in both folders: Program Files first", {chrome, chrome86}, {}, chrome},
      {"edge before chrome", {chrome, edge}, {"msedge", "chrome"}, edge},
      {"fixed places before commands", {chrome86}, {"msedge"}, chrome86},
      {"msedge command before chrome", {}, {"chrome", "msedge"}, "/bin/msedge"},
      {"chrome command", {}, {"chrome"}, "/bin/chrome"},
      {"nothing", {}, {"chromium", "firefox"}, ""},
  };
  for (const auto& c : kCases) {
    const std::string found = _find_browser(
        [&](const fs::path& path) { return c.files.count(path.string()) > 0; },
        [&](std::string_view command) -> std::optional<fs::path> {
          if (!c.commands.count(std::string(command))) return std::nullopt;
          // The "/bin/" prefix shows in the result that the command search answered and not an
          // install place.
          return utf8_path("/bin/" + std::string(command));
        });
    EXPECT_EQ(found, c.found) << c.name;
  }
}

// Covers the step between the fixed places and the commands: Chrome under the user's local folder.
TEST(FindBrowser, ChromeOfTheUserAloneAfterTheMachineWidePlaces) {
  const std::string edge = R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)";
  // The bytes C3 A9 are an accented letter in UTF-8, so the case also shows that the path survives
  // the conversions to and from fs::path.
  const fs::path local = utf8_path("C:/Users/Zo\xC3\xA9/AppData/Local");
  const std::string own_chrome = path_utf8(local / "Google" / "Chrome" / "Application" / "chrome.exe");
  using Names = std::set<std::string>;
  static const struct {
    const char* name;
    Names files;
    fs::path local_app_data;
    std::string found;
  } kCases[] = {
      {"machine-wide edge first", {edge, own_chrome}, local, edge},
      {"the user's chrome before the commands", {own_chrome}, local, own_chrome},
      {"no local folder known", {own_chrome}, fs::path(), "/bin/msedge"},
  };
  for (const auto& c : kCases) {
    const std::string found = _find_browser(
        [&](const fs::path& path) { return c.files.count(path_utf8(path)) > 0; },
        [](std::string_view command) -> std::optional<fs::path> {
          // Every command exists here, so "/bin/msedge" as the result means that all the file
          // places were passed over.
          return utf8_path("/bin/" + std::string(command));
        },
        c.local_app_data);
    EXPECT_EQ(found, c.found) << c.name;
  }
}

// The switches a browser reads, by name; a switch without "=" has an empty
// value. A switch given twice is a fault: the browser takes one of them.
std::map<std::string, std::string> switches(const std::vector<std::string>& arguments) {
  std::map<std::string, std::string> by_name;
  for (const std::string& argument : arguments) {
    EXPECT_TRUE(argument.starts_with("--")) << argument;
    // Only the first "=" splits: "--window-size=1040,240" gives "--window-size" and "1040,240".
    // Without one, substr() up to npos takes the whole argument as the name.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
    // emplace() leaves an existing entry alone and reports false, which is how a repeated switch
    // shows.
    EXPECT_TRUE(by_name.emplace(name, value).second) << "given twice: " << name;
  }
  return by_name;
}

TEST(AppBrowserLaunch, ThePageAloneInAWindowOfItsSizeAndProfileWithoutPrompts) {
  const fs::path profile = utf8_path("C:/Users/Zo\xC3\xA9/Live/.overlay_profile");
  const AppWindowPage page{"http://localhost:8080/objectif", 1040, 240, profile};
  const LaunchSpec spec = app_browser_launch("C:/Edge/msedge.exe", page, {"PATH=C:/bin"});

  ASSERT_FALSE(spec.argv.empty());
  EXPECT_EQ(spec.argv[0], "C:/Edge/msedge.exe");
  // The program itself is left out, as switches() expects each entry to start with "--".
  const auto given = switches({spec.argv.begin() + 1, spec.argv.end()});
  // at() throws when the switch is missing, which fails the test as well.
  EXPECT_EQ(given.at("--app"), page.url) << "an app window shows the page and nothing else";
  EXPECT_EQ(given.at("--window-size"), "1040,240");
  EXPECT_EQ(given.at("--user-data-dir"), "C:/Users/Zo\xC3\xA9/Live/.overlay_profile")
      << "the profile path passes as UTF-8, accents and all";
  // A fresh profile, or one whose browser was ended, asks nothing.
  for (const char* quiet : {"--no-first-run", "--no-default-browser-check",
                            "--hide-crash-restore-bubble", "--disable-sync",
                            "--disable-search-engine-choice-screen"}) {
    EXPECT_TRUE(given.count(quiet)) << quiet;
  }
  // An environment without the compatibility variable passes through unchanged.
  EXPECT_EQ(spec.env, std::vector<std::string>{"PATH=C:/bin"});
  EXPECT_FALSE(spec.pipe_input) << "nobody reads or writes a browser's streams";
  EXPECT_FALSE(spec.pipe_output);
}

// Edge, started by a program it has not seen or under a compatibility layer,
// starts itself again and the launched process ends at once.
TEST(AppBrowserLaunch, EdgeStaysTheProcessThatWasLaunched) {
  const AppWindowPage page{"http://127.0.0.1:8090", 1400, 880, "/live/.panel_profile"};
  // The variable sits between two others, so the comparison below also shows that its neighbours
  // stay, in their order.
  const std::vector<std::string> environment = {"PATH=C:/bin", "__COMPAT_LAYER=RunAsInvoker",
                                                "A=b"};
  // The second row tests letter case and the other separator; the last has msedge.exe in a folder
  // name only, which must not count as Edge.
  static const struct {
    const char* browser;
    bool edge;
  } kCases[] = {
      {R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)", true},
      {"D:/apps/MSEDGE.EXE", true},
      {R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", false},
      {"C:/tools/msedge.exe.old/chrome.exe", false},
  };
  for (const auto& c : kCases) {
    const LaunchSpec spec = app_browser_launch(c.browser, page, environment);
    const auto given = switches({spec.argv.begin() + 1, spec.argv.end()});
    EXPECT_EQ(given.count("--edge-skip-compat-layer-relaunch"), c.edge ? 1u : 0u) << c.browser;
    // Expected for Chrome too: the variable is removed whatever the browser.
    EXPECT_EQ(spec.env, (std::vector<std::string>{"PATH=C:/bin", "A=b"})) << c.browser;
  }
}

TEST(AppBrowserLaunch, ExtraSwitchesComeOnTopOfTheWindowsOwn) {
  const AppWindowPage page{"http://127.0.0.1:8090", 1400, 880, "/live/.panel_profile"};
  const std::vector<std::string> extra = {"--disable-gpu", "--disable-gpu-compositing"};
  const std::vector<std::string> plain = app_browser_arguments(page);
  const std::vector<std::string> with_extra = app_browser_arguments(page, extra);
  // Fatal on purpose: with a shorter list, the comparisons below would read past its end.
  ASSERT_EQ(with_extra.size(), plain.size() + extra.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), with_extra.begin()));
  EXPECT_TRUE(std::equal(extra.begin(), extra.end(), with_extra.begin() + plain.size()));
  // The returned map is not needed; the call checks that no extra switch repeats one of the
  // window's own.
  switches(with_extra);
}

}  // namespace
}  // namespace launcher
