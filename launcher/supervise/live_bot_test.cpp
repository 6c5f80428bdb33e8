/*
 * Drives the supervisor with real child processes, a shell script taking the place of Python. The
 * script writes its arguments, folder and environment to a record folder, and the tests compare
 * those files and the console text with what a launch should give. The dashboard is a flag the
 * test raises and the overlay a counter. As the work goes on in background threads, expected
 * events are polled for with eventually, and events that must not happen are given a short sleep
 * to show themselves.
 */
#include "launcher/supervise/live_bot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "launcher/launch/live_bot_launch.h"
#include "tests/support/test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support;

// A stand-in interpreter: records its arguments, folder and LIVE_MODE, says
// hello, then runs until terminated (or ends at once with FAKE_BOT_EXIT).
constexpr const char* kFakePython = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_BOT_RECORD/args"
pwd > "$FAKE_BOT_RECORD/cwd"
echo "$LIVE_MODE $PYTHONUNBUFFERED $PYTHONIOENCODING" > "$FAKE_BOT_RECORD/env"
echo "$LIVE_MODE" >> "$FAKE_BOT_RECORD/modes"
echo "bot says hello"
[ -n "$FAKE_BOT_EXIT" ] && exit 1
trap 'echo terminated; exit 0' TERM
while :; do sleep 0.05; done
)";

// The script learns what to do from variables set in the test's own environment, which the bot is
// launched with. They must therefore be set before start_tools.
class LiveBotTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_test_folder("live_bot");
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "record");
    write_script(root_ / "bin" / "python", kFakePython);
    write_file(root_ / "work" / "quorvel.py", "# bot");
    setenv("FAKE_BOT_RECORD", (root_ / "record").c_str(), 1);
    // An earlier test in the same process may have left it set.
    unsetenv("FAKE_BOT_EXIT");
  }

  void TearDown() override {
    if (bot_) {
      // Some tests end with the bot still looping. Its reader thread finishes only when the output
      // ends, and the destructor waits for that thread, so the process is killed first.
      if (auto process = bot_->tools_proc.load()) process->kill();
    }
    bot_.reset();
    fs::remove_all(root_);
  }

  // A second call in one test replaces the bot but keeps the console, which belongs to the
  // fixture.
  void make(std::string python) {
    bot_ = std::make_unique<LiveBot>(root_ / "work", std::move(python), mode_, logs_,
                                     LiveBot::Overlay{[this] { return dashboard_up_.load(); },
                                                      [this] { ++overlay_opens_; }});
    // Sixty tries 20 ms apart give the auto-open a little over a second, in place of half a
    // minute.
    bot_->set_auto_open_pace({.attempts = 60, .retry = 20ms, .settle = 30ms});
  }

  std::string console() const { return logs_.snapshot(ConsoleStream::TOOLS); }

  fs::path root_;
  std::atomic<LiveMode> mode_{LiveMode::objectif};
  ConsoleLogs logs_;
  std::atomic<bool> dashboard_up_{false};
  std::atomic<int> overlay_opens_{0};
  // Declared last so that it is destroyed before the mode, console and flags it refers to.
  std::unique_ptr<LiveBot> bot_;
};

// Follows one bot from launch to stop and compares the whole console at the end, so a missing,
// extra or misplaced line fails.
TEST_F(LiveBotTest, StartOpensTheOverlayOnceTheDashboardAnswersThenStop) {
  make((root_ / "bin" / "python").string());
  EXPECT_EQ(bot_->start_tools(), ActionResult::success("Tools lances"));
  EXPECT_EQ(bot_->start_tools(), ActionResult::failure("Tools deja lances"));
  ASSERT_TRUE(eventually([&] { return console().find("bot says hello") != std::string::npos; }));
  // One argument per line, as the script prints them.
  EXPECT_EQ(read_file(root_ / "record" / "args"), "-u\nquorvel.py\n");
  EXPECT_EQ(read_file(root_ / "record" / "cwd"), fs::canonical(root_ / "work").string() + "\n");
  // In order: the mode, the unbuffered flag and the encoding that the launch puts in the
  // environment.
  EXPECT_EQ(read_file(root_ / "record" / "env"), "objectif 1 utf-8\n");

  // Time for about five probes at 20 ms, none of which may open the overlay.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(overlay_opens_, 0);
  // Raised only after the launch: start_tools refuses while a dashboard already answers.
  dashboard_up_ = true;
  ASSERT_TRUE(eventually([&] { return overlay_opens_ == 1; }));

  EXPECT_EQ(bot_->stop_tools(), ActionResult::success("Arret des tools..."));
  ASSERT_TRUE(eventually([&] { return !bot_->running(); }));
  // The closing line comes from the reader's thread, which may be later than the end of the
  // process.
  ASSERT_TRUE(eventually([&] { return console().ends_with("<< Processus arrete."); }));
  EXPECT_EQ(console(),
            ">> Demarrage du bot TikTok (mode objectif)...\nbot says hello\n>> Arret demande...\n"
            "terminated\n<< Processus arrete.");
  EXPECT_EQ(bot_->stop_tools(), ActionResult::failure("Tools non lances"));
  EXPECT_EQ(overlay_opens_, 1);
}

// Aims at the moment between the launch notice and the new process being stored. Repeated twenty
// times, as the two threads may meet at a different point in each round.
TEST_F(LiveBotTest, StopDuringALaunchStopsTheNewBot) {
  make((root_ / "bin" / "python").string());
  for (int round = 0; round < 20; ++round) {
    // Without this the wait below would find the notice of the round before.
    logs_.clear(ConsoleStream::TOOLS);
    std::thread start([&] { bot_->start_tools(); });
    // The launch has begun once its notice is logged: a stop from then on
    // must find the bot it starts.
    while (console().find(">> Demarrage") == std::string::npos) std::this_thread::yield();
    const ActionResult stopped = bot_->stop_tools();
    // Joined before the assertion, since a failed one leaves the function and destroying a thread
    // still joinable ends the program.
    start.join();
    ASSERT_EQ(stopped, ActionResult::success("Arret des tools...")) << "round " << round;
    // The next round's start would be refused while this bot still runs.
    ASSERT_TRUE(eventually([&] { return !bot_->running(); }));
  }
}

TEST_F(LiveBotTest, SurvieOpensNoOverlay) {
  mode_ = LiveMode::survie;
  make((root_ / "bin" / "python").string());
  ASSERT_TRUE(bot_->start_tools().ok);
  dashboard_up_ = true;
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "record" / "env"); }));
  // The shell creates the file before echo fills it, so existing is not enough: the content is
  // waited for too.
  ASSERT_TRUE(eventually([&] { return read_file(root_ / "record" / "env") == "survie 1 utf-8\n"; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(overlay_opens_, 0);
  // rfind from position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(console().rfind(">> Demarrage du bot TikTok (mode survie)...", 0), 0u);
}

// A bot an earlier panel left running still serves its dashboard: a second
// one would act twice on every gift.
TEST_F(LiveBotTest, NoSecondBotBesideOneThatRunsOutsideThePanel) {
  make((root_ / "bin" / "python").string());
  dashboard_up_ = true;
  EXPECT_EQ(bot_->start_tools(), ActionResult::failure("Tools deja lances hors du panneau"));
  EXPECT_EQ(console(), "") << "a refusal like the others: no console line";
  EXPECT_FALSE(fs::exists(root_ / "record" / "args")) << "no bot was started";
  dashboard_up_ = false;
  // The same object starts normally once the flag is down: the refusal left nothing behind.
  EXPECT_EQ(bot_->start_tools(), ActionResult::success("Tools lances"));
}

// The bot exits at once, far below the default 30 s of uptime, so no restart muddles the result.
// The dashboard then answers with no bot running, and the auto-open must already have stopped
// probing.
TEST_F(LiveBotTest, AutoOpenGivesUpWhenTheBotEnds) {
  setenv("FAKE_BOT_EXIT", "1", 1);
  make((root_ / "bin" / "python").string());
  ASSERT_TRUE(bot_->start_tools().ok);
  ASSERT_TRUE(eventually([&] { return console().ends_with("<< Processus arrete."); }));
  ASSERT_TRUE(eventually([&] { return !bot_->running(); }));
  dashboard_up_ = true;
  // Ten times the pause between tries, so a thread still probing would have seen the flag.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(overlay_opens_, 0);
}

TEST_F(LiveBotTest, RefusalsAndMissingInterpreter) {
  make((root_ / "bin" / "python").string());
  EXPECT_EQ(bot_->stop_tools(), ActionResult::failure("Tools non lances"));
  fs::remove(root_ / "work" / "quorvel.py");
  EXPECT_EQ(bot_->start_tools(), ActionResult::failure("quorvel.py introuvable"));
  // Still empty after two refusals, as both are given before the launch notice.
  EXPECT_EQ(console(), "");

  write_file(root_ / "work" / "quorvel.py", "# bot");
  make((root_ / "bin" / "no-python-here").string());
  EXPECT_EQ(bot_->start_tools(), ActionResult::failure("Python introuvable"));
  // A missing interpreter shows up only when the launch is tried, hence the notice ahead of the
  // error.
  EXPECT_EQ(console(), ">> Demarrage du bot TikTok (mode objectif)...\n!! Python introuvable.");
  EXPECT_FALSE(bot_->running());
}

// The search path is cut down to one folder that the test fills step by step: nothing, "py" alone,
// both, then "python" alone. With neither found, the bare name "python" comes back.
TEST_F(LiveBotTest, PythonResolvedOnTheSearchPath) {
  const fs::path bin = root_ / "search";
  fs::create_directories(bin);
  // Copied into a string, because the pointer from getenv may not survive the setenv that follows.
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", bin.c_str(), 1);
  const auto install = [&](const char* name) { write_script(bin / name, "#!/bin/sh\n"); };
  EXPECT_EQ(resolve_python(find_command), "python") << "neither";
  install("py");
  EXPECT_EQ(resolve_python(find_command), (bin / "py").string()) << "py only";
  install("python");
  EXPECT_EQ(resolve_python(find_command), (bin / "python").string()) << "python first";
  fs::remove(bin / "py");
  EXPECT_EQ(resolve_python(find_command), (bin / "python").string()) << "python only";
  // The variable belongs to the whole process, so later tests need it back.
  setenv("PATH", old_path.c_str(), 1);
}

// A bot that ends by itself after it ran a while is started again, in the
// mode it had, at most three times in ten minutes; one that fails at its
// start is not.
TEST_F(LiveBotTest, ABotThatEndsAfterItRanIsStartedAgainInItsMode) {
  setenv("FAKE_BOT_EXIT", "1", 1);
  mode_ = LiveMode::survie;
  make((root_ / "bin" / "python").string());
  std::atomic<int> alerts{0};
  bot_->set_alert_sound([&] { ++alerts; });
  // A minimum uptime of zero lets a bot that exits at once count as one that ran for a while.
  bot_->set_restart_pace({.delay = 50ms}, 0ms);
  ASSERT_TRUE(bot_->start_tools().ok);
  mode_ = LiveMode::objectif;  // a later server start changes the panel's mode
  ASSERT_TRUE(eventually([&] { return console().find("abandonne.") != std::string::npos; }));
  // Waits for the threads, so the counts below are final and none can still call the sound
  // function, which refers to a local variable.
  bot_.reset();
  // One start by hand and three restarts, all in the first mode although the panel's changed after
  // the start.
  EXPECT_EQ(read_file(root_ / "record" / "modes"), "survie\nsurvie\nsurvie\nsurvie\n");
  // One for each of the four ends, including the last, after which it gives up.
  EXPECT_EQ(alerts, 4);
  // The delay of 50 ms is announced as 1 s.
  EXPECT_NE(console().find("<< Processus arrete.\n"
                           ">> Le bot s'est arrete seul (code 1). Redemarrage automatique dans 1 s...\n"
                           ">> Demarrage du bot TikTok (mode survie)..."),
            std::string::npos)
      << console();
}

// Two runs, each with a different reason for no restart. In the first the minimum uptime is zero,
// so only the stop request can prevent it; in the second nobody asks for a stop, and the run is
// shorter than the 10 s required.
TEST_F(LiveBotTest, NoRestartOfABotThatFailedAtOnceOrWasStopped) {
  make((root_ / "bin" / "python").string());
  bot_->set_restart_pace({.delay = 50ms}, 0ms);
  ASSERT_TRUE(bot_->start_tools().ok);
  // The script says hello after noting its mode, so the first line of "modes" is written before
  // the stop.
  ASSERT_TRUE(eventually([&] { return console().find("bot says hello") != std::string::npos; }));
  ASSERT_TRUE(bot_->stop_tools().ok);
  ASSERT_TRUE(eventually([&] { return console().ends_with("<< Processus arrete."); }));

  setenv("FAKE_BOT_EXIT", "1", 1);
  bot_->set_restart_pace({.delay = 50ms}, 10s);
  ASSERT_TRUE(bot_->start_tools().ok);
  ASSERT_TRUE(eventually([&] { return !bot_->running(); }));
  // Four times the restart delay, so a wrongly planned restart would have left a third line in
  // "modes".
  std::this_thread::sleep_for(200ms);
  bot_.reset();
  EXPECT_EQ(read_file(root_ / "record" / "modes"), "objectif\nobjectif\n");
  EXPECT_EQ(console().find("s'est arrete seul"), std::string::npos) << console();
}

}  // namespace
}  // namespace launcher
