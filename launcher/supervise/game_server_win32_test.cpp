/*
 * Takes GameServer through start, commands, stop and failures on Windows, with a fake java program
 * found through PATH and a work folder whose name has accents. Paths, arguments and commands are
 * compared as UTF-8 bytes, so a conversion through another code page on the way would show. The
 * fake records its folder and arguments and is steered by environment variables, which must be set
 * before the start. Waits have limits, so that a blocked pipe is reported as a failure.
 */
#include "launcher/supervise/game_server.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/support/test_support.h"
#include "tests/support/windows_fakes.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support;

// The server's roads on Windows, with the program in an accented folder and
// the fake java of tests/fakes first on PATH.
class GameServerWin32Test : public testing::Test {
 protected:
  void SetUp() override {
    // The running test's name goes into the folder name, so tests do not meet in each other's
    // folders.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    workdir_ = accented_work_folder("server_" + test);
    record_ = workdir_ / "record";
    fs::create_directories(record_);
    install_fake(workdir_ / "bin", "java");
    write_file(workdir_ / "server.jar", "jar");
    // Windows separates PATH entries with a semicolon. The fake's folder comes first, so it is
    // found before an installed java.
    set_variable("PATH", path_utf8(workdir_ / "bin") + ";" + variable("PATH"));
    set_variable("FAKE_RECORD", path_utf8(record_));
    server_ = std::make_unique<GameServer>(workdir_, logs_, [this] { ++sounds_; });
  }
  void TearDown() override {
    if (auto process = server_->server_proc.load()) {
      process->kill();
      // Windows does not let go of a program file or a current folder while the process lives, so
      // its end is awaited before the folder is removed.
      process->wait_for(5s);
    }
    server_.reset();
    fs::remove_all(workdir_);
  }

  std::string console() const { return logs_.snapshot(ConsoleStream::SERVEUR); }
  bool console_has(const std::string& text) const {
    return console().find(text) != std::string::npos;
  }

  fs::path workdir_, record_;
  // SetUp and the tests change PATH and FAKE_RECORD with set_variable, and TearDown does not put
  // them back; that is left to these holders, which last as long as the fixture.
  ScopedVariable path_{"PATH", variable("PATH")};
  ScopedVariable record_variable_{"FAKE_RECORD", std::nullopt};
  ScopedVariable ready_{"FAKE_JAVA_READY", "1"};
  ConsoleLogs logs_;
  std::atomic<int> sounds_{0};
  // Declared last so that it is destroyed before the logs and the counter it uses.
  std::unique_ptr<GameServer> server_;
};

TEST_F(GameServerWin32Test, TypicalRoadInAnAccentedFolder) {
  EXPECT_EQ(server_->start_objectif(), ActionResult::success("Serveur en demarrage"));
  ASSERT_TRUE(eventually([&] { return server_->server_ready.load(); })) << console();
  // Polled separately, since the sound need not have been played yet when the readiness flag is
  // seen.
  EXPECT_TRUE(eventually([&] { return sounds_ == 1; }));

  // The bytes C3 A9 are an accented e in UTF-8. The echo must bring back the same bytes, so the
  // text has to pass unchanged both to the server and from it.
  EXPECT_EQ(server_->send_server("say \xC3\xA9t\xC3\xA9"), ActionResult::success());
  ASSERT_TRUE(eventually([&] { return console_has("echo:say \xC3\xA9t\xC3\xA9"); })) << console();
  EXPECT_EQ(server_->stop_server(), ActionResult::success("Arret du serveur..."));
  ASSERT_TRUE(eventually([&] { return console_has("<< Processus arrete."); })) << console();
  EXPECT_FALSE(server_->running());

  EXPECT_EQ(read_file(record_ / "java.cwd"), path_utf8(workdir_) + "\n");
  const std::string args = read_file(record_ / "java.args");
  EXPECT_NE(args.find("\n-jar\n" + path_utf8(workdir_ / "server.jar") + "\nnogui\n"),
            std::string::npos)
      << args;
}

TEST_F(GameServerWin32Test, JavaNotFound) {
  // Leaves only a folder without programs on PATH, so neither the fake nor an installed java can
  // be found.
  set_variable("PATH", path_utf8(record_));
  EXPECT_EQ(server_->start_objectif(), ActionResult::failure("Java introuvable"));
  EXPECT_EQ(console(),
            ">> Demarrage du serveur OBJECTIF (monde world)...\n!! Java introuvable. Installe Java.");
}

// The fake prints its first lines and then leaves its input unread, so the pipe fills up and a
// plain write would block for as long as the process lives.
TEST_F(GameServerWin32Test, AServerThatStopsReadingHoldsNoActionForLong) {
  ScopedVariable deaf("FAKE_JAVA_DEAF", "1");
  ASSERT_TRUE(server_->start_objectif().ok);
  ASSERT_TRUE(eventually([&] { return console_has("Starting"); }));
  // Longer than the pipe holds: the write gives up, and the action answers.
  auto sent = std::async(std::launch::async,
                         [&] { return server_->send_server(std::string(1 << 20, 'x')); });
  ASSERT_EQ(sent.wait_for(60s), std::future_status::ready) << "the send never came back";
  const ActionResult result = sent.get();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.msg.value_or("").rfind("Echec: ", 0), 0u) << result.msg.value_or("");
  // Started after the failed send: stopping needs the same pipe, still full, and must answer
  // nevertheless.
  auto stopped = std::async(std::launch::async, [&] { return server_->stop_server(); });
  EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the stop was held";
}

TEST_F(GameServerWin32Test, StopKillsAServerThatIgnoresIt) {
  ScopedVariable ignore("FAKE_JAVA_IGNORE_STOP", "1");
  server_->set_kill_delay(400ms);
  ASSERT_TRUE(server_->start_objectif().ok);
  ASSERT_TRUE(eventually([&] { return console_has("Starting"); }));
  EXPECT_EQ(server_->stop_server(), ActionResult::success("Arret du serveur..."));
  // The echo shows that the stop was received and ignored, so the end that follows comes from the
  // kill after 400 ms.
  ASSERT_TRUE(eventually([&] { return console_has("echo:stop"); }));
  ASSERT_TRUE(eventually([&] { return console_has("<< Processus arrete."); }));
  EXPECT_FALSE(server_->running());
}

}  // namespace
}  // namespace launcher
