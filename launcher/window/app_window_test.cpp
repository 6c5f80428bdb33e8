#include "launcher/window/app_window.h"

#include <gtest/gtest.h>

#include <set>

#include "launcher/text/system_text.h"
#include "launcher/window/window_host.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AppWindow, BrowserEdgeThenChromeThenTheRegistry) {
  const std::string edge86 = R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)";
  const std::string chrome = R"(C:\Program Files\Google\Chrome\Application\chrome.exe)";
  using Names = std::set<std::string>;
  static const struct {
    const char* name;
    Names files;
    Names registered;  // App Paths entries
    std::string found;
  } kCases[] = {
      {"edge at its place", {chrome, edge86}, {"msedge.exe"}, edge86},
      {"chrome at its place before the registry", {chrome}, {"msedge.exe"}, chrome},
      {"registry: edge first", {}, {"chrome.exe", "msedge.exe"}, "D:/apps/msedge.exe"},
      {"registry: chrome", {}, {"chrome.exe"}, "D:/apps/chrome.exe"},
      {"none", {}, {"firefox.exe"}, ""},
  };
  for (const auto& c : kCases) {
    const std::string found = find_app_browser(
        [&](const fs::path& path) { return c.files.count(path_utf8(path)) > 0; },
        [&](std::string_view exe) -> std::optional<fs::path> {
          if (!c.registered.count(std::string(exe))) return std::nullopt;
          return utf8_path("D:/apps/" + std::string(exe));
        });
    EXPECT_EQ(found, c.found) << c.name;
  }
}

// The panel window's browser draws as the web view does, from the same
// switches the program hands an embedded browser and its children.
TEST(AppWindow, ExtraArgumentsAreTheWebViewSwitchesOneByOne) {
  const std::vector<std::string> extra = app_window_extra_arguments();
  ASSERT_FALSE(extra.empty());
  std::string joined;
  for (const std::string& argument : extra) {
    EXPECT_TRUE(argument.starts_with("--")) << argument;
    EXPECT_EQ(argument.find(' '), std::string::npos) << argument;
    joined += (joined.empty() ? "" : " ") + argument;
  }
  EXPECT_EQ(joined, WEBVIEW_ARGUMENTS);
}

TEST(AppWindow, TitlesOfThePanelWindow) {
  static const struct {
    const char* title;
    bool panel;
  } kCases[] = {
      {"Talvik Live - Panel", true},    {"127.0.0.1:8090", true},
      {"http://127.0.0.1:8090/", true}, {"127.0.0.1:8090 - Microsoft Edge", true},
      {"127.0.0.1:8091", false},        {"", false},
      {"New Tab", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(is_app_window_title(c.title, "http://127.0.0.1:8090", "Talvik Live - Panel"),
              c.panel)
        << c.title;
  }
}

TEST(AppWindow, WhenTheWindowCountsAsClosed) {
  struct Look {
    bool running;
    bool window;
    int at_ms;
    bool closed;
  };
  static const struct {
    const char* name;
    std::vector<Look> looks;
  } kCases[] = {
      {"starting, then open, then the browser ends",
       {{true, false, 0, false}, {true, true, 100, false}, {false, false, 200, true}}},
      {"the window goes while the browser lives on",
       {{true, true, 0, false}, {true, false, 100, true}}},
      {"handed to a running instance: its window, then gone",
       {{false, false, 0, false}, {false, true, 500, false}, {false, true, 60000, false},
        {false, false, 60100, true}}},
      {"handed over and no window ever shows: closed after the grace",
       {{false, false, 0, false}, {false, false, 19000, false}, {false, false, 20000, true}}},
      {"a slow start never counts as closed",
       {{true, false, 0, false}, {true, false, 600000, false}}},
      {"closed stays closed", {{true, true, 0, false}, {true, false, 1, true}, {true, true, 2, true}}},
  };
  for (const auto& c : kCases) {
    AppWindowWatch watch(20s);
    const auto start = AppWindowWatch::Clock::time_point{};
    for (const Look& look : c.looks) {
      EXPECT_EQ(watch.closed(look.running, look.window, start + std::chrono::milliseconds(look.at_ms)),
                look.closed)
          << c.name << " at " << look.at_ms << " ms";
    }
  }
}

}  // namespace
}  // namespace launcher
