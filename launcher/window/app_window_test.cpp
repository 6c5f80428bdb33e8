/*
 * Checks the decisions behind showing a page in an installed browser: which browser to use, which
 * switches it gets, which of its windows count, what size to ask for, and what the watch does at
 * each look. Facts about the machine are passed in, with lookups as lambdas and time as made-up
 * clock points, so no browser starts and no test sleeps.
 */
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
  // A browser file at its usual place beats the registry, even when the registry names the browser
  // that is otherwise preferred: chrome on disk wins over a registered msedge.exe. With no file
  // found the registry decides, msedge.exe first. An empty result means no browser.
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
  // A space inside an argument would hand the browser two switches as one. The joined text below
  // then shows that none was lost, added or reordered.
  for (const std::string& argument : extra) {
    EXPECT_TRUE(argument.starts_with("--")) << argument;
    EXPECT_EQ(argument.find(' '), std::string::npos) << argument;
    joined += (joined.empty() ? "" : " ") + argument;
  }
  EXPECT_EQ(joined, WEBVIEW_ARGUMENTS);
}

TEST(AppWindow, OnlyTheBrowsersOwnWindowsCount) {
  // The match depends on case and accepts more than one trailing number. An empty name, as
  // window_class gives when the system returns none, does not count.
  static const struct {
    const char* class_name;
    bool counts;
  } kCases[] = {
      {"Chrome_WidgetWin_1", true},  {"Chrome_WidgetWin_0", true},
      {"#32770", false},             {"Chrome_MessageWindow", false},
      {"chrome_widgetwin_1", false}, {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_browser_window_class(c.class_name), c.counts) << c.class_name;
}

TEST(AppWindow, SizeFitsTheWorkAreaInTheBrowsersUnits) {
  // A unit is one pixel at 96 DPI, so a side has pixels * 96 / dpi units, the fraction dropped:
  // 1366 * 96 / 120 = 1092.8 gives 1092. Each side is capped on its own, without keeping the
  // proportions. A zero work area or DPI leaves the size as asked.
  static const struct {
    const char* name;
    WindowSize work_area;  // pixels
    unsigned dpi;
    WindowSize asked;
  } kCases[] = {
      {"1080p at 100 %", {1920, 1040}, 96, {1400, 880}},
      {"1080p at 150 %: 1280 x 693 units", {1920, 1040}, 144, {1280, 693}},
      {"4K at 200 %", {3840, 2080}, 192, {1400, 880}},
      {"1366 x 728 at 125 %", {1366, 728}, 120, {1092, 582}},
      {"unknown work area", {0, 0}, 144, {1400, 880}},
      {"unknown dpi", {1920, 1040}, 0, {1400, 880}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(fit_to_work_area({1400, 880}, c.work_area, c.dpi), c.asked) << c.name;
  }
}

TEST(AppWindow, WhatTheWatchDoesNext) {
  using Step = AppWindowWatch::Step;
  struct Look {
    bool launched_running;
    bool profile_held;
    bool window;
    int at_ms;
    Step step;
  };
  // The settle time runs from the first look that finds nothing, not from the launch. Launched at
  // 0 and seen empty at 100, the watch still waits at 3099 and launches again at 3100; empty again
  // at 3200, it fails at 6200. After closed or failed it only answers wait, even if a window turns
  // up.
  static const struct {
    const char* name;
    std::vector<Look> looks;
  } kCases[] = {
      {"launched, the window shows, then goes",
       {{false, false, false, 0, Step::launch},
        {true, false, false, 100, Step::wait},
        {true, true, true, 900, Step::wait},
        {true, true, true, 60000, Step::wait},
        {true, true, false, 60100, Step::closed},
        {false, false, false, 60200, Step::wait}}},
      {"a closing browser holds the profile: the launch waits for it",
       {{false, true, false, 0, Step::wait},
        {false, true, false, 2900, Step::wait},
        {false, false, false, 3000, Step::launch}}},
      {"a profile held too long is launched on all the same",
       {{false, true, false, 0, Step::wait}, {false, true, false, 10000, Step::launch}}},
      {"a profile held by a browser with a window: launched at once",
       {{false, true, true, 0, Step::launch}}},
      {"the browser starts itself again: the launched process ends at once",
       {{false, false, false, 0, Step::launch},
        {false, false, false, 50, Step::wait},
        {false, true, false, 400, Step::wait},
        {false, true, true, 1500, Step::wait},
        {false, true, false, 9000, Step::closed}}},
      {"handed to the process that serves the profile, which shows the window late",
       {{false, false, false, 0, Step::launch},
        {false, true, false, 100, Step::wait},
        {false, true, false, 60000, Step::wait},
        {false, true, true, 61000, Step::wait}}},
      {"the launch goes nowhere: launched once more, then it never showed",
       {{false, false, false, 0, Step::launch},
        {false, false, false, 100, Step::wait},
        {false, false, false, 3099, Step::wait},
        {false, false, false, 3100, Step::launch},
        {false, false, false, 3200, Step::wait},
        {false, false, false, 6200, Step::failed},
        {false, false, true, 6300, Step::wait}}},
      {"a slow start is waited for",
       {{false, false, false, 0, Step::launch}, {true, false, false, 600000, Step::wait}}},
  };
  for (const auto& c : kCases) {
    // At most two launches, which the launch that goes nowhere uses up. Each case needs its own
    // watch, because the answers depend on earlier looks.
    AppWindowWatch watch(2, {.profile_wait = 10s, .settle = 3s});
    const auto start = AppWindowWatch::Clock::time_point{} + 1h;
    for (const Look& look : c.looks) {
      const AppWindowWatch::Look seen{look.launched_running, look.profile_held, look.window,
                                      start + std::chrono::milliseconds(look.at_ms)};
      EXPECT_EQ(static_cast<int>(watch.next(seen)), static_cast<int>(look.step))
          << c.name << " at " << look.at_ms << " ms";
    }
  }
}

TEST(AppWindow, AWatchOfALaunchMadeElsewhereIsLiveUntilItsWindowGoes) {
  AppWindowWatch watch(1, {.profile_wait = 10s, .settle = 3s});
  // Stands in for the launch step: the cases above answer a first look that finds nothing with
  // launch, while here it must wait.
  watch.launched();
  const auto at = [](int ms) { return AppWindowWatch::Clock::time_point{} + 1h + std::chrono::milliseconds(ms); };
  EXPECT_EQ(watch.next({false, false, false, at(0)}), AppWindowWatch::Step::wait);
  EXPECT_TRUE(watch.live()) << "a browser that starts itself again has a moment without a process";
  EXPECT_EQ(watch.next({false, true, true, at(500)}), AppWindowWatch::Step::wait);
  EXPECT_TRUE(watch.live());
  // The window was seen at 500, so its absence now means closed, although the profile is still
  // held.
  EXPECT_EQ(watch.next({false, true, false, at(900)}), AppWindowWatch::Step::closed);
  EXPECT_FALSE(watch.live());
}

}  // namespace
}  // namespace launcher
