#include "launcher/supervise/live_bot.h"

#include <gtest/gtest.h>

#include "launcher/launch/live_bot_launch.h"
#include "tests/support/test_support.h"
#include "tests/support/windows_fakes.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support;

// The bot's road on Windows: the interpreter found on PATH as python.exe,
// the program in an accented folder.
class LiveBotWin32Test : public testing::Test {
 protected:
  void SetUp() override {
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    workdir_ = accented_work_folder("bot_" + test);
    record_ = workdir_ / "record";
    fs::create_directories(record_);
    write_file(workdir_ / "quorvel.py", "# bot");
    set_variable("FAKE_RECORD", path_utf8(record_));
  }
  void TearDown() override {
    // The child runs with workdir_ as its current folder, and Windows refuses to delete the
    // current folder of a live process, so it must end before remove_all.
    if (bot_) {
      if (auto process = bot_->tools_proc.load()) {
        process->kill();
        process->wait_for(5s);
      }
    }
    bot_.reset();
    fs::remove_all(workdir_);
  }

  void make(std::string python) {
    bot_ = std::make_unique<LiveBot>(workdir_, std::move(python), mode_, logs_,
                                     LiveBot::Overlay{[] { return false; }, [] {}});
  }
  std::string console() const { return logs_.snapshot(ConsoleStream::TOOLS); }

  fs::path workdir_, record_;
  ScopedVariable path_{"PATH", variable("PATH")};
  // Fixture members are built before SetUp runs, so the value SetUp gives FAKE_RECORD comes after
  // this one.
  ScopedVariable record_variable_{"FAKE_RECORD", std::nullopt};
  ScopedVariable webview_{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                          "--disable-gpu --disable-gpu-compositing"};
  std::atomic<LiveMode> mode_{LiveMode::objectif};
  ConsoleLogs logs_;
  // Declared last, hence destroyed first: the bot is given mode_ and logs_, which must outlive it.
  std::unique_ptr<LiveBot> bot_;
};

TEST_F(LiveBotWin32Test, PythonFoundAndStartedInAnAccentedFolder) {
  const fs::path python = install_fake(workdir_ / "bin", "python");
  // In front, so that the fake wins over a real python further along PATH.
  set_variable("PATH", path_utf8(workdir_ / "bin") + ";" + variable("PATH"));
  const std::string resolved = resolve_python(find_command);
  EXPECT_EQ(utf8_path(resolved), python);

  make(resolved);
  EXPECT_EQ(bot_->start_tools(), ActionResult::success("Tools lances"));
  ASSERT_TRUE(eventually([&] { return console().find("bot says hello") != std::string::npos; }))
      << console();
  // Read without a wait: the fake must have written its record before it prints its greeting.
  EXPECT_EQ(read_file(record_ / "python.args"), "-u\nquorvel.py\n");
  EXPECT_EQ(read_file(record_ / "python.cwd"), path_utf8(workdir_) + "\n");
  EXPECT_EQ(read_file(record_ / "python.env"),
            "LIVE_MODE=objectif\nPYTHONUNBUFFERED=1\nPYTHONIOENCODING=utf-8\n"
            "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--disable-gpu --disable-gpu-compositing\n"
            "USERPROFILE=" + variable("USERPROFILE") + "\n");

  EXPECT_EQ(bot_->stop_tools(), ActionResult::success("Arret des tools..."));
  ASSERT_TRUE(eventually([&] { return !bot_->running(); }));
  // A wait of its own, as the output reader adds this line separately from the process's end.
  ASSERT_TRUE(eventually([&] { return console().ends_with("<< Processus arrete."); }));
}

TEST_F(LiveBotWin32Test, PyLauncherWhenNoPythonAndNeitherMeansNotFound) {
  // PATH shrinks to a folder where nothing is installed yet, so the search fails for both names
  // and the bare "python" comes back.
  set_variable("PATH", path_utf8(workdir_ / "bin"));
  EXPECT_EQ(resolve_python(find_command), "python");
  make("python");
  EXPECT_EQ(bot_->start_tools(), ActionResult::failure("Python introuvable"));
  EXPECT_EQ(console(), ">> Demarrage du bot TikTok (mode objectif)...\n!! Python introuvable.");

  // PATH stays as it was; only the new file changes the answer.
  const fs::path py = install_fake(workdir_ / "bin", "py");
  EXPECT_EQ(utf8_path(resolve_python(find_command)), py);
}

}  // namespace
}  // namespace launcher
