/*
 * Checks which of its three ways ObjectiveOverlay takes and what it answers. The fixture gives it
 * a chosen browser path, a FakeWindows in place of the window component and a default-browser call
 * that only notes the address, so each test steers the choice by making the earlier ways fail. The
 * browser tests start a real child process that records its arguments: a shell script outside
 * Windows, an installed fake on Windows. One more Windows test calls the real
 * open_in_default_browser.
 */
#include "launcher/supervise/objective_overlay.h"

#include "launcher/text/system_text.h"
#include "launcher/text/utf8.h"
#include "tests/support/test_support.h"
#ifdef _WIN32
#include "tests/support/windows_fakes.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window component's two calls, recording what the overlay asks.
class FakeWindows {
 public:
  // The functions returned capture this object, so it must outlive the overlay that holds them.
  OverlayWindows calls() {
    return {[this](std::string_view title) { return has_window(title); },
            [this](const std::string& title, const std::string& url, int width, int height) {
              return open_fixed_window(title, url, width, height);
            }};
  }
  bool has_window(std::string_view title) {
    // OverlayWindows may be called from any thread, so both calls lock; the tests read the fields
    // without it once the calls have returned.
    std::lock_guard<std::mutex> lock(mutex);
    return open.count(std::string(title)) > 0;
  }
  bool open_fixed_window(const std::string& title, const std::string& url, int width,
                         int height) {
    std::lock_guard<std::mutex> lock(mutex);
    // Plays a component that cannot open a window: nothing is recorded and the overlay moves on to
    // the default browser.
    if (!works) return false;
    open.insert(title);
    last = url + " " + std::to_string(width) + "x" + std::to_string(height);
    ++opened;
    return true;
  }
  std::mutex mutex;
  std::set<std::string> open;
  std::string last;
  int opened = 0;
  bool works = true;
};

class OverlayTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::fresh_test_folder("overlay");
  }
  void TearDown() override {
    // Null when a test built its overlay locally or built none. The overlay does not end its
    // browser, so the fixture has to.
    if (overlay_) {
      if (auto browser = overlay_->_overlay_proc.load()) browser->kill();
    }
    fs::remove_all(dir_);
  }

#ifndef _WIN32
  // A browser that records its arguments and lives until killed.
  std::string fake_browser() {
    const fs::path path = dir_ / "chrome";
    // The stream is a temporary, closed at the end of this statement: a script still open for
    // writing could not be executed. `exec` turns the shell into the sleep, so a kill hits the
    // process that lives on, and `>>` would show a second start as extra lines.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (dir_ / "args").string()
                        << "'\nexec sleep 60\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
#endif

  // An empty `browser` means none was found; an empty `default_error` means the default browser
  // took the address. watch_browser keeps its default, so the overlay counts as open while the
  // child runs.
  void make(std::string browser, std::optional<std::string> default_error = std::nullopt) {
    ObjectiveOverlay::Platform platform;
    platform.find_browser = [browser] { return browser; };
    platform.open_default = [this, default_error](const std::string& url) {
      default_opened_ = url;
      return default_error;
    };
    overlay_ = std::make_unique<ObjectiveOverlay>(dir_, "http://localhost:8080/objectif",
                                                  windows_.calls(), platform);
  }

  fs::path dir_;
  FakeWindows windows_;
  // Stays empty as long as the default browser has not been asked.
  std::string default_opened_;
  // After windows_, so that it is destroyed before the fake its calls point to.
  std::unique_ptr<ObjectiveOverlay> overlay_;
};

#ifndef _WIN32
TEST_F(OverlayTest, BrowserOnceWhileItLivesThenAgain) {
  make(fake_browser());
  std::vector<ActionResult> results(4);
  std::vector<std::thread> requests;
  // Each thread writes its own element of a vector that no longer grows, so the results need no
  // lock; the joins make them readable here.
  for (auto& result : results) requests.emplace_back([&] { result = overlay_->objective_window(); });
  for (auto& request : requests) request.join();
  EXPECT_EQ(std::count(results.begin(), results.end(),
                       ActionResult::success("Fenetre overlay ouverte")),
            1);
  EXPECT_EQ(std::count(results.begin(), results.end(),
                       ActionResult::success("Fenetre overlay deja ouverte")),
            3);

  std::string args;
  // Waits up to 500 x 10 ms = 5 s. The text looked for is in the last argument, so finding it
  // means the earlier ones are in the file too.
  for (int i = 0; i < 500 && args.find("choice-screen") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(dir_ / "args");
    args.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(args, "--app=http://localhost:8080/objectif\n--window-size=1040,240\n--user-data-dir=" +
                      (dir_ / ".overlay_profile").string() +
                      "\n--no-first-run\n--no-default-browser-check\n--hide-crash-restore-bubble\n"
                      "--disable-sync\n--disable-search-engine-choice-screen\n");

  auto browser = overlay_->_overlay_proc.load();
  browser->kill();
  // The overlay counts as open until the process has ended, so the next request must wait for that
  // to be answered with a new browser.
  ASSERT_TRUE(browser->wait_for(5s));
  EXPECT_EQ(overlay_->objective_window(), ActionResult::success("Fenetre overlay ouverte"));
  EXPECT_EQ(windows_.opened, 0);
}
#endif

#ifdef _WIN32
TEST_F(OverlayTest, AppModeBrowserInAnAccentedFolder) {
  using namespace test_support;
  const fs::path workdir = accented_work_folder("overlay");
  const fs::path record = workdir / "record";
  fs::create_directories(record);
  ScopedVariable fake_record("FAKE_RECORD", path_utf8(record));
  // Only the arguments matter here: no page fetched, no window (a first
  // window or socket of a fresh wine prefix can take a minute).
  ScopedVariable headless("FAKE_BROWSER_HEADLESS", "1");
  const fs::path browser = install_fake(workdir / "bin", "msedge");
  ObjectiveOverlay::Platform platform;
  // Captures by reference: `browser` is declared before the overlay and so outlives it.
  platform.find_browser = [&] { return path_utf8(browser); };
  ObjectiveOverlay overlay(workdir, "http://localhost:8080/objectif", windows_.calls(), platform);

  EXPECT_EQ(overlay.objective_window(), ActionResult::success("Fenetre overlay ouverte"));
  EXPECT_EQ(overlay.objective_window(), ActionResult::success("Fenetre overlay deja ouverte"));
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(record / "msedge.1.args"); }));
  // The file can exist before it is fully written, hence a second wait, on its whole content. Edge
  // gets one argument more than the browser of the other test, at the end.
  EXPECT_TRUE(test_support::eventually([&] {
    return read_file(record / "msedge.1.args") ==
           "--app=http://localhost:8080/objectif\n--window-size=1040,240\n--user-data-dir=" +
               path_utf8(workdir / ".overlay_profile") +
               "\n--no-first-run\n--no-default-browser-check\n--hide-crash-restore-bubble\n"
               "--disable-sync\n--disable-search-engine-choice-screen\n"
               "--edge-skip-compat-layer-relaunch\n";
  })) << read_file(record / "msedge.1.args");
  auto process = overlay._overlay_proc.load();
  ASSERT_TRUE(process);
  // TearDown knows only overlay_, so this local overlay's browser is ended here, and before
  // remove_all, since Windows does not delete the program file of a running process.
  process->kill();
  EXPECT_TRUE(process->wait_for(10s));
  EXPECT_EQ(windows_.opened, 0);
  fs::remove_all(workdir);
}

// The shell's failure reads as the system words it, never as a bare number.
TEST(DefaultBrowser, FailureIsTheSystemsOwnText) {
  // Relies on no program being registered for this scheme, so that the shell has to refuse it.
  const std::optional<std::string> error =
      open_in_default_browser("no-such-scheme-of-the-panel:overlay");
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_EQ(error->find("ShellExecute"), std::string::npos) << *error;
  EXPECT_TRUE(is_valid_utf8(*error)) << *error;
}
#endif

TEST_F(OverlayTest, FallbackWindowWhenNoBrowser) {
  // No browser path: the first way is skipped without an attempt to start anything.
  make("");
  EXPECT_EQ(overlay_->objective_window(), ActionResult::success("Fenetre objectif ouverte"));
  EXPECT_EQ(windows_.last, "http://localhost:8080/objectif 1040x240");
  // The fake kept the title at the first opening, so has_window answers now and `opened` stays at
  // 1.
  EXPECT_EQ(overlay_->objective_window(), ActionResult::success("Fenetre objectif deja ouverte"));
  EXPECT_EQ(windows_.opened, 1);
  EXPECT_EQ(default_opened_, "");
}

TEST_F(OverlayTest, BrowserThatCannotStartFallsBackSilently) {
  // A path was found but starting it throws; the answer is the same as with no browser at all,
  // with no trace of the failure.
  make((dir_ / "no-such-browser").string());
  EXPECT_EQ(overlay_->objective_window(), ActionResult::success("Fenetre objectif ouverte"));
}

TEST_F(OverlayTest, DefaultBrowserLast) {
  windows_.works = false;
  make("");
  EXPECT_EQ(overlay_->objective_window(),
            ActionResult::success("Objectif ouvert dans le navigateur"));
  EXPECT_EQ(default_opened_, "http://localhost:8080/objectif");

  // A fresh overlay whose default browser refuses too: with no way left, its reason comes back
  // behind "Echec: ".
  make("", "no handler");
  EXPECT_EQ(overlay_->objective_window(), ActionResult::failure("Echec: no handler"));
}

}  // namespace
}  // namespace launcher
