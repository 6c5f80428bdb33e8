/*
 * Runs GameServer against a shell script named java that is put first on PATH, so real processes,
 * pipes and signals are exercised without a real server. The script leaves its arguments, folder
 * and number of runs under record/, and the rest is checked through the console log and the
 * answers of the actions. Output arrives on other threads, so the tests poll with eventually()
 * before they compare anything. Environment switches have to be set before a start, because the
 * child takes its environment at launch. A second fixture builds on the first for what the
 * supervisor does unasked: restarts, EULA notices and disk warnings.
 */
#include "launcher/supervise/game_server.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <csignal>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support;

// A stand-in for java: records its arguments and folder, prints a line, the
// readiness line twice when FAKE_JAVA_READY is set, echoes each command, and
// ends on "stop" unless FAKE_JAVA_IGNORE_STOP is set. FAKE_JAVA_CRASH: ends
// with status 3 right after its readiness; FAKE_JAVA_EULA: stops as a server
// does while its folder's eula.txt does not agree.
constexpr const char* kFakeJava = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_JAVA_RECORD/args"
pwd > "$FAKE_JAVA_RECORD/cwd"
echo start >> "$FAKE_JAVA_RECORD/starts"
echo "Starting minecraft server"
if [ -n "$FAKE_JAVA_EULA" ] && ! grep -qx 'eula=true' eula.txt 2>/dev/null; then
  [ -e eula.txt ] || printf '#agree to our EULA (https://example.org/eula).\neula=false\n' > eula.txt
  echo '[ServerMain/WARN]: You need to agree to the EULA in order to run the server.'
  exit 0
fi
if [ -n "$FAKE_JAVA_READY" ]; then
  echo 'Done (1.234s)! For help, type "help"'
  echo 'Done (1.234s)! For help, type "help"'
fi
[ -n "$FAKE_JAVA_CRASH" ] && exit 3
while IFS= read -r line; do
  echo "echo:$line"
  if [ "$line" = stop ] && [ -z "$FAKE_JAVA_IGNORE_STOP" ]; then exit 0; fi
done
)";

// Each test gets an empty work folder with a dummy server.jar, its own record folder and a fresh
// GameServer. The script stays alive reading its input, so a started server keeps running until it
// is told to stop, crashes or is killed.
class GameServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole test
    // program. Ignored, the write returns an error that send_server can report.
    std::signal(SIGPIPE, SIG_IGN);
    root_ = fresh_test_folder("game_server");
    workdir_ = root_ / "work";
    fs::create_directories(workdir_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "record");
    write_script(root_ / "bin" / "java", kFakeJava);
    write_file(workdir_ / "server.jar", "jar");

    // Copied into a string at once, since the setenv below may invalidate the pointer getenv
    // returned.
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    // The fake's folder comes first so that it wins over an installed java. The old PATH stays
    // behind it because the script itself needs tools such as grep, mkdir and sleep.
    setenv("PATH", ((root_ / "bin").string() + ":" + old_path_).c_str(), 1);
    setenv("FAKE_JAVA_RECORD", (root_ / "record").c_str(), 1);
    // TearDown leaves these switches as the test set them, so they are cleared here or one test's
    // crash or EULA switch would leak into the next.
    unsetenv("FAKE_JAVA_READY");
    unsetenv("FAKE_JAVA_IGNORE_STOP");
    unsetenv("FAKE_JAVA_CRASH");
    unsetenv("FAKE_JAVA_EULA");
    server_ = std::make_unique<GameServer>(workdir_, logs_, [this] { ++sounds_; });
  }

  // The kill comes first: a fake blocked on reading its input would not end by itself, and the
  // reset waits for the threads that follow it. The folder goes last, once nothing runs in it. A
  // test may already have reset server_, hence the check.
  void TearDown() override {
    if (server_) {
      if (auto process = server_->server_proc.load()) process->kill();
    }
    server_.reset();  // waits for its readers and stop waiters
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(root_);
  }

  std::string console() const { return logs_.snapshot(ConsoleStream::SERVEUR); }
  bool console_has(const std::string& text) const {
    return console().find(text) != std::string::npos;
  }
  // Asks for the closing console line as well as the end of the process, because the tests that
  // compare the whole console need that line to be in it.
  bool ended() const { return !server_->running() && console_has("<< Processus arrete."); }

  fs::path root_, workdir_;
  std::string old_path_;
  ConsoleLogs logs_;
  std::atomic<int> sounds_{0};
  // Declared after logs_ and sounds_, which it uses from its threads: members are destroyed in
  // reverse order, so the server goes before them.
  std::unique_ptr<GameServer> server_;
};

// A server an earlier panel left running holds the world and its port: no
// second one starts on it, and the refusal writes nothing to the console.
TEST_F(GameServerTest, NoSecondServerBesideOneThatRunsOutsideThePanel) {
  write_file(workdir_ / "server.properties", "server-port=25570\n");
  std::vector<int> probed;
  // The fourth argument replaces the check for a port in use. This one claims that only 25570 is
  // taken and records each port it was asked about.
  server_ = std::make_unique<GameServer>(workdir_, logs_, [] {}, [&](int port) {
    probed.push_back(port);
    return port == 25570;
  });
  EXPECT_EQ(server_->start_objectif(),
            ActionResult::failure("Serveur deja lance hors du panneau"));
  EXPECT_EQ(console(), "");
  EXPECT_FALSE(fs::exists(root_ / "record" / "args")) << "no server was started";
  // One probe, with the port read from server.properties and not a default.
  EXPECT_EQ(probed, std::vector<int>{25570});

  // The same GameServer now accepts the start, so the port is read from the file again at each
  // start and not remembered from the refusal.
  write_file(workdir_ / "server.properties", "server-port=25571\n");
  EXPECT_EQ(server_->start_objectif(), ActionResult::success("Serveur en demarrage"));
}

// Follows one run from start to stop and compares the complete console, which fixes the order of
// the panel's own lines among the server's output.
TEST_F(GameServerTest, TypicalRoadStartReadySendStop) {
  setenv("FAKE_JAVA_READY", "1", 1);
  EXPECT_EQ(server_->start_objectif(), ActionResult::success("Serveur en demarrage"));
  EXPECT_TRUE(server_->running());
  ASSERT_TRUE(eventually([&] { return server_->server_ready.load(); }));
  // The text spans the end of the first readiness line and the beginning of the second, so it
  // matches only once both have arrived. Counting sounds earlier could miss one played for the
  // second line.
  ASSERT_TRUE(eventually([&] { return console_has("Done (1.234s)! For help, type \"help\"\nDone"); }));
  EXPECT_EQ(sounds_, 1) << "two readiness lines, one sound";

  // Blanks around a command are cut off before it is sent and shown: the console gets "> say hi".
  // A command of blanks alone is refused without a message.
  EXPECT_EQ(server_->send_server("  say hi \t"), ActionResult::success());
  ASSERT_TRUE(eventually([&] { return console_has("echo:say hi"); }));
  EXPECT_EQ(server_->send_server("   "), ActionResult::failure());

  EXPECT_EQ(server_->stop_server(), ActionResult::success("Arret du serveur..."));
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_FALSE(server_->server_ready);

  // The snapshot joins lines with newlines and has none after the last, so the expected text ends
  // without one.
  EXPECT_EQ(console(),
            ">> Demarrage du serveur OBJECTIF (monde world)...\n"
            "Starting minecraft server\n"
            "Done (1.234s)! For help, type \"help\"\n"
            "Done (1.234s)! For help, type \"help\"\n"
            "> say hi\n"
            "echo:say hi\n"
            ">> Arret demande...\n"
            "echo:stop\n"
            "<< Processus arrete.");
  // The script's pwd reports the resolved path, so the expected side is made canonical in case the
  // test folder is reached through a link.
  EXPECT_EQ(read_file(root_ / "record" / "cwd"), fs::canonical(workdir_).string() + "\n");
  const std::string args = read_file(root_ / "record" / "args");
  // rfind with position 0 can match only at the very beginning, so this is a prefix test: the two
  // memory options must be the first arguments.
  EXPECT_EQ(args.rfind("-Xms16G\n-Xmx16G\n", 0), 0u) << args;
  EXPECT_NE(args.find("\n-jar\n" + (workdir_ / "server.jar").string() + "\nnogui\n"),
            std::string::npos)
      << args;

  // A second run follows on in the same buffer and plays the sound again.
  EXPECT_EQ(server_->start_server(), ActionResult::success("Serveur en demarrage"));
  // Readiness counts once per run, not once per GameServer: two lines in the first run gave one
  // sound, and the second run brings the total to 2.
  ASSERT_TRUE(eventually([&] { return sounds_ == 2; }));
  EXPECT_EQ(server_->stop_server(), ActionResult::success("Arret du serveur..."));
  ASSERT_TRUE(eventually([&] { return !server_->running(); }));
}

// The server answers a command as soon as it reads it, which can be before
// the panel's own line for it is written: that line must still come first.
TEST_F(GameServerTest, EachCommandShowsAboveTheServersAnswerToIt) {
  // There is no need to wait for the script to come up: commands sent early stay in the pipe until
  // it reads them.
  ASSERT_EQ(server_->start_objectif(), ActionResult::success("Serveur en demarrage"));
  // 250 commands make 500 lines, and the two lines of the start bring that to 502, so no early
  // line has been dropped when the order is checked.
  constexpr int kCommands = 250;  // both lines of each within the console's 600
  for (int i = 0; i < kCommands; ++i) {
    ASSERT_EQ(server_->send_server("say " + std::to_string(i)), ActionResult::success());
  }
  const std::string last = "echo:say " + std::to_string(kCommands - 1);
  // The script answers in the order it reads, so once the last answer shows, the earlier ones are
  // there too.
  ASSERT_TRUE(eventually([&] { return console_has(last); }));
  // The added newline lets the last line match as well. The searches below include the newline on
  // both sides, or "> say 1" would also be found in "> say 10".
  const std::string text = console() + "\n";
  for (int i = 0; i < kCommands; ++i) {
    const std::string said = "\n> say " + std::to_string(i) + "\n";
    const std::string answer = "\necho:say " + std::to_string(i) + "\n";
    EXPECT_LT(text.find(said), text.find(answer)) << said;
  }
}

// Pins the order of the checks inside the actions, which shows in which message comes back and in
// what is left behind on disk.
TEST_F(GameServerTest, RefusalsLogNothing) {
  EXPECT_EQ(server_->send_server("say hi"), ActionResult::failure("Serveur non lance"));
  // With no server running, a blank command gets the same answer as a real one, so the running
  // check comes before the text is looked at. While a server runs, the blank command fails without
  // a message.
  EXPECT_EQ(server_->send_server("  "), ActionResult::failure("Serveur non lance"));
  // Set by hand to imitate a readiness flag left over from a run that is gone.
  server_->server_ready = true;
  EXPECT_EQ(server_->stop_server(), ActionResult::failure("Serveur non lance"));
  EXPECT_FALSE(server_->server_ready) << "a stop that finds no server clears readiness";

  fs::remove(workdir_ / "server.jar");
  EXPECT_EQ(server_->start_survie(), ActionResult::failure("server.jar introuvable"));
  EXPECT_EQ(server_->mode, LiveMode::survie) << "the mode stays recorded";
  // The missing jar is noticed before the survie folder is set up, so a refused start creates
  // nothing.
  EXPECT_FALSE(fs::exists(workdir_ / "survie"));
  EXPECT_EQ(console(), "");
}

TEST_F(GameServerTest, JavaNotFound) {
  // The record folder holds no program, and the old PATH is left out so that an installed java
  // cannot be found either.
  setenv("PATH", (root_ / "record").c_str(), 1);
  EXPECT_EQ(server_->start_objectif(), ActionResult::failure("Java introuvable"));
  // The start line is written before java is looked for, so this failure, unlike the refusals,
  // does show in the console.
  EXPECT_EQ(console(),
            ">> Demarrage du serveur OBJECTIF (monde world)...\n!! Java introuvable. Installe Java.");
  EXPECT_FALSE(server_->running());
  EXPECT_EQ(server_->server_proc.load(), nullptr);
}

// The survie mode runs in a subfolder that the start creates and fills from the main one, here
// with server.properties.
TEST_F(GameServerTest, SurvieRunsInItsOwnFolder) {
  std::ofstream(workdir_ / "server.properties") << "motd=hello\n";
  EXPECT_EQ(server_->start_survie(), ActionResult::success("Serveur en demarrage"));
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "record" / "cwd"); }));
  // The cwd file exists from the moment the shell opens it, possibly still empty. The script
  // prints this line after pwd has finished, so waiting for it makes the read below complete.
  ASSERT_TRUE(eventually([&] { return console_has("Starting"); }));
  EXPECT_EQ(read_file(root_ / "record" / "cwd"), fs::canonical(workdir_ / "survie").string() + "\n");
  EXPECT_TRUE(fs::exists(workdir_ / "survie" / "server.properties"));
  EXPECT_EQ(console().rfind(">> Demarrage du serveur SURVIE (monde survie/world)...\n", 0), 0u);
}

TEST_F(GameServerTest, SurvieSetupFailure) {
  // A plain file under the folder's name makes creating the folder fail, whatever rights the test
  // runs with.
  std::ofstream(workdir_ / "survie") << "a file where the folder goes";
  const ActionResult result = server_->start_survie();
  EXPECT_FALSE(result.ok);
  ASSERT_TRUE(result.msg);
  EXPECT_EQ(result.msg->rfind("Setup survie: ", 0), 0u) << *result.msg;
  // The setup comes before the start line is written, so its failure reaches the caller only
  // through the answer.
  EXPECT_EQ(console(), "");
}

// The mode is recorded before the running check refuses the start. The mode can therefore differ
// from that of the process still running, and the survie folder is not created for a start that
// does not happen.
TEST_F(GameServerTest, StartWhileRunningRecordsTheModeOnly) {
  ASSERT_TRUE(server_->start_objectif().ok);
  EXPECT_EQ(server_->start_survie(), ActionResult::failure("Serveur deja lance"));
  EXPECT_EQ(server_->mode, LiveMode::survie);
  EXPECT_FALSE(fs::exists(workdir_ / "survie"));
}

// Eight threads start at once, four in each mode. The fake waits for input and so outlives them
// all: exactly one start may succeed, and the seven refused ones must not write a start line.
TEST_F(GameServerTest, ConcurrentStartsLaunchOneProcess) {
  std::atomic<int> launched{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      if ((i % 2 ? server_->start_objectif() : server_->start_survie()).ok) ++launched;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(launched, 1);
  const std::string text = console();
  std::size_t starts = 0;
  for (std::size_t pos = 0; (pos = text.find(">> Demarrage", pos)) != std::string::npos; ++pos) ++starts;
  EXPECT_EQ(starts, 1u);
}

// The stop command gets a grace period, after which the process is killed. The fake echoes "stop"
// but keeps reading, so only the kill can end it.
TEST_F(GameServerTest, StopKillsAServerThatIgnoresIt) {
  setenv("FAKE_JAVA_IGNORE_STOP", "1", 1);
  server_->set_kill_delay(400ms);
  ASSERT_TRUE(server_->start_objectif().ok);
  ASSERT_TRUE(eventually([&] { return console_has("Starting"); }));
  // Taken before the stop is requested, so the time measured at the end covers at least the full
  // delay.
  const auto requested = std::chrono::steady_clock::now();
  EXPECT_EQ(server_->stop_server(), ActionResult::success("Arret du serveur..."));
  // Proves that the command arrived and was not obeyed. The check that follows relies on this echo
  // coming well within the 400 ms.
  ASSERT_TRUE(eventually([&] { return console_has("echo:stop"); }));
  EXPECT_TRUE(server_->running()) << "still running before the delay";
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - requested, 400ms);
}

TEST_F(GameServerTest, SendToAServerThatClosedItsInputFails) {
  // The script closes its input before printing "closed", so once that line shows, nobody holds
  // the reading end of the pipe and a write must fail. The exec makes sleep take the shell's
  // place, so the kill in TearDown reaches it directly.
  write_script(root_ / "bin" / "java", "#!/bin/sh\nexec 0<&-\necho closed\nexec sleep 30\n");
  ASSERT_TRUE(server_->start_objectif().ok);
  ASSERT_TRUE(eventually([&] { return console_has("closed"); }));
  const ActionResult result = server_->send_server("say hi");
  EXPECT_FALSE(result.ok);
  ASSERT_TRUE(result.msg);
  EXPECT_EQ(result.msg->rfind("Echec: ", 0), 0u) << *result.msg;
  // The line for a command appears only if the command could be written, so the console does not
  // show one the server never received.
  EXPECT_FALSE(console_has("> say hi"));
}

// The deletion works on the folder of the recorded mode and names just the world folders it found
// there. Having found none is still a success, reported as "rien".
TEST_F(GameServerTest, DeleteWorldPerMode) {
  for (const char* name : {"world", "world_nether"}) fs::create_directories(workdir_ / name / "data");
  fs::create_directories(workdir_ / "survie" / "world_the_end");

  ASSERT_TRUE(server_->start_survie().ok);
  EXPECT_EQ(server_->delete_world(), ActionResult::failure("Arrete le serveur d'abord !"));
  ASSERT_TRUE(server_->stop_server().ok);
  ASSERT_TRUE(eventually([&] { return ended(); }));
  // Cleared only after the closing line has arrived, otherwise a late line of that run would land
  // in the console compared below.
  logs_.clear(ConsoleStream::SERVEUR);

  EXPECT_EQ(server_->delete_world(), ActionResult::success("Monde survie supprime (world_the_end)"));
  EXPECT_TRUE(fs::exists(workdir_ / "world")) << "the objective world stays";
  // Setting the mode is enough to switch the folder the deletion works on; no start is needed in
  // between.
  server_->mode = LiveMode::objectif;
  EXPECT_EQ(server_->delete_world(),
            ActionResult::success("Monde objectif supprime (world, world_nether)"));
  EXPECT_EQ(server_->delete_world(), ActionResult::success("Monde objectif supprime (rien)"));
  EXPECT_EQ(console(),
            ">> Monde survie supprime : world_the_end\n"
            ">> Monde objectif supprime : world, world_nether\n"
            ">> Monde objectif supprime : rien");
}

// The folders are handled in the order world, world_nether, world_the_end. A plain file in second
// place stops the work there: the first is already gone, the third is untouched, and the console
// says nothing even about the first.
TEST_F(GameServerTest, DeleteWorldFailureStopsThereAndLogsNothing) {
  fs::create_directories(workdir_ / "world");
  std::ofstream(workdir_ / "world_nether") << "file";
  fs::create_directories(workdir_ / "world_the_end");
  const ActionResult result = server_->delete_world();
  EXPECT_FALSE(result.ok);
  ASSERT_TRUE(result.msg);
  EXPECT_EQ(result.msg->rfind("Echec world_nether: ", 0), 0u) << *result.msg;
  EXPECT_FALSE(fs::exists(workdir_ / "world"));
  EXPECT_TRUE(fs::exists(workdir_ / "world_the_end"));
  EXPECT_EQ(console(), "");
}

// Six threads mix starts, stops, commands and reads. The fake takes a lock folder and prints
// OVERLAP if it already exists. It removes the folder before it exits, so a server started after
// the previous one has ended finds the lock free, and only two live ones can collide.
TEST_F(GameServerTest, ManyActionsAtOnceNeverRunTwoServers) {
  // A chatty server that notices, through an atomic mkdir, another one running.
  write_script(root_ / "bin" / "java", R"(#!/bin/sh
lock="$FAKE_JAVA_RECORD/running"
mkdir "$lock" 2>/dev/null || echo OVERLAP
i=0; while [ $i -lt 20 ]; do echo "chatter $i"; i=$((i+1)); done
while IFS= read -r line; do
  echo "echo:$line"; echo more; echo lines
  if [ "$line" = stop ]; then rmdir "$lock"; exit 0; fi
done
rmdir "$lock"
)");

  std::atomic<int> launches{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 6; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // The thread number shifts the cycle, so at the same step the threads do different things:
        // at i = 0, thread 0 starts objectif while thread 2 stops. Over its 40 rounds each thread
        // goes through all six cases.
        switch ((t + i) % 6) {
          case 0: launches += server_->start_objectif().ok; break;
          case 1: launches += server_->start_survie().ok; break;
          case 2: server_->stop_server(); break;
          case 3: server_->send_server("say " + std::to_string(i)); break;
          case 4: (void)server_->running(); (void)server_->server_ready.load(); break;
          case 5: (void)logs_.snapshot(ConsoleStream::SERVEUR); break;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  // The last action may have left a server running or not, so the answer is not checked; what
  // counts is that none runs afterwards.
  server_->stop_server();
  ASSERT_TRUE(eventually([&] { return !server_->running(); }));
  EXPECT_GT(launches, 0);
  EXPECT_FALSE(console_has("OVERLAP")) << console();
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

// The supervisor acting on its own: restarts after a crash, the EULA, the
// disk. The restart's delay is short here; its window is the real one.
class GameServerOnItsOwnTest : public GameServerTest {
 protected:
  // The base must come first, because it creates the server_ these settings are applied to.
  void SetUp() override {
    GameServerTest::SetUp();
    // Only the delay is named, so the other fields of the pace keep their defaults.
    server_->set_restart_pace({.delay = 100ms});
    server_->set_alert_sound([this] { ++alerts_; });
  }

  // Counts processes from the script's side: each run appends one line to the starts file,
  // whatever the panel logged about it.
  int starts() const {
    const std::string text = read_file(root_ / "record" / "starts");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  // Belongs to the derived class and would be destroyed before the base's server_, whose callback
  // adds to it. TearDown resets the server while the whole fixture still exists, which keeps the
  // callback valid.
  std::atomic<int> alerts_{0};
};

// Each run becomes ready and then ends with status 3. The first start and three restarts make 4
// runs, and each of the 4 crashes sounds the alert, including the last one, after which the
// supervisor gives up.
TEST_F(GameServerOnItsOwnTest, ACrashAfterReadinessIsStartedAgainInItsModeThreeTimesAtMost) {
  setenv("FAKE_JAVA_READY", "1", 1);
  setenv("FAKE_JAVA_CRASH", "1", 1);
  ASSERT_TRUE(server_->start_survie().ok);
  ASSERT_TRUE(eventually([&] { return console_has("abandonne."); }));
  server_.reset();  // waits for every thread: nothing starts after this
  EXPECT_EQ(starts(), 4) << console();
  EXPECT_EQ(alerts_, 4);

  const std::string crash = "<< Processus arrete.\n>> Le serveur s'est arrete seul (code 3). ";
  const std::string start = ">> Demarrage du serveur SURVIE (monde survie/world)...\n";
  // The console announces 1 s although the delay is 100 ms: a part of a second is shown as a whole
  // one, never as 0.
  std::string restarted = crash + "Redemarrage automatique dans 1 s...\n" + start;
  std::string expected;
  std::istringstream lines(console());
  // Keeps the panel's own lines and drops the server's output, whose position relative to them is
  // not the point here.
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(">>") || line.starts_with("<<")) expected += line + "\n";
  }
  EXPECT_EQ(expected, start + restarted + restarted + restarted + crash +
                          "3 redemarrages en 10 min : redemarrage automatique abandonne.\n");
}

// Three runs that must not be followed by a restart: one that crashed before it was ready, one
// ended by a typed stop and one ended by the stop action.
TEST_F(GameServerOnItsOwnTest, NoRestartOfARunNeverReadyOrAskedToStop) {
  setenv("FAKE_JAVA_CRASH", "1", 1);  // ends before any readiness line
  ASSERT_TRUE(server_->start_objectif().ok);
  ASSERT_TRUE(eventually([&] { return ended(); }));

  unsetenv("FAKE_JAVA_CRASH");
  setenv("FAKE_JAVA_READY", "1", 1);
  ASSERT_TRUE(server_->start_objectif().ok);
  ASSERT_TRUE(eventually([&] { return server_->server_ready.load(); }));
  // A stop typed as a command, blanks included, counts as asked for just like stop_server, so the
  // end that follows is no crash.
  EXPECT_EQ(server_->send_server(" stop "), ActionResult::success());
  ASSERT_TRUE(eventually([&] { return !server_->running(); }));

  ASSERT_TRUE(server_->start_objectif().ok);
  ASSERT_TRUE(eventually([&] { return server_->server_ready.load(); }));
  ASSERT_TRUE(server_->stop_server().ok);
  ASSERT_TRUE(eventually([&] { return !server_->running(); }));

  // Three times the restart delay, so a restart wrongly planned would have happened and would show
  // in the count.
  std::this_thread::sleep_for(300ms);
  server_.reset();
  EXPECT_EQ(starts(), 3);
  EXPECT_EQ(alerts_, 0);
  EXPECT_EQ(console().find("s'est arrete seul"), std::string::npos) << console();
}

// While a restart waits, whatever the streamer does about the server wins.
TEST_F(GameServerOnItsOwnTest, AnActionDuringTheWaitCancelsTheRestart) {
  // Each action is tried on a server that has crashed and waits for its restart. The answers are
  // those given when nothing runs: stop still says that no server is started, although it cancels
  // the restart.
  static const struct {
    const char* name;
    std::function<ActionResult(GameServer&)> action;
    ActionResult answer;
    int starts;  // in all, the crashed one included
  } kCases[] = {
      {"stop", [](GameServer& s) { return s.stop_server(); },
       ActionResult::failure("Serveur non lance"), 1},
      {"delete", [](GameServer& s) { return s.delete_world(); },
       ActionResult::success("Monde objectif supprime (rien)"), 1},
      {"start by hand", [](GameServer& s) { return s.start_survie(); },
       ActionResult::success("Serveur en demarrage"), 2},
      {"cancel", [](GameServer& s) { return ActionResult{s.cancel_restart(), {}}; },
       ActionResult::success(), 1},
      {"closing", [](GameServer& s) { s.close(); return ActionResult::success(); },
       ActionResult::success(), 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Renews folder, starts file and server for each case, so the count begins at zero. TearDown
    // copes with the server_ that the previous round has already reset.
    TearDown();
    SetUp();
    // Long enough that the action always falls within the wait, unlike the 100 ms set by SetUp.
    server_->set_restart_pace({.delay = 10s});
    setenv("FAKE_JAVA_READY", "1", 1);
    setenv("FAKE_JAVA_CRASH", "1", 1);
    ASSERT_TRUE(server_->start_objectif().ok);
    ASSERT_TRUE(eventually([&] { return server_->restart_in().has_value(); }));
    EXPECT_FALSE(server_->running());
    // Has to come before the action, since the server started by hand takes its environment then
    // and would otherwise crash as well.
    unsetenv("FAKE_JAVA_CRASH");
    EXPECT_EQ(c.action(*server_), c.answer);
    EXPECT_FALSE(server_->restart_in());
    if (std::string(c.name) != "closing") {
      EXPECT_TRUE(console_has(">> Redemarrage automatique annule.")) << console();
    }
    // Needed for the start by hand, whose script writes its line a moment after the action has
    // answered. In the other cases the crashed run alone already satisfies it.
    ASSERT_TRUE(eventually([&] { return starts() >= c.starts; }));
    if (auto process = server_->server_proc.load()) process->kill();
    server_.reset();  // would wait the 10 s for a restart still pending
    EXPECT_EQ(starts(), c.starts);
  }
}

// Goes through both ways to an agreement: a file that already agrees in the main folder is copied
// for survie, and a refusal becomes a notice that only accept_eula settles.
TEST_F(GameServerOnItsOwnTest, AnEulaRefusalIsToldAndAgreedOnlyByTheAcceptAction) {
  setenv("FAKE_JAVA_EULA", "1", 1);
  setenv("FAKE_JAVA_READY", "1", 1);
  EXPECT_EQ(server_->accept_eula(), ActionResult::failure("Aucune EULA a accepter"));

  write_file(workdir_ / "eula.txt", "#mine\neula=true\n");
  ASSERT_TRUE(server_->start_survie().ok);
  ASSERT_TRUE(eventually([&] { return server_->server_ready.load(); }))
      << "the main folder's agreement was copied";
  EXPECT_EQ(read_file(workdir_ / "survie" / "eula.txt"), "#mine\neula=true\n");
  EXPECT_TRUE(console_has(">> eula.txt du dossier principal copie dans survie/\n"
                          ">> Demarrage du serveur SURVIE"));
  // The survie server has to be gone first, as a start in the other mode is refused while one
  // runs.
  ASSERT_TRUE(server_->stop_server().ok);
  ASSERT_TRUE(eventually([&] { return ended(); }));

  // The objective folder's own file says no: the server stops, the panel tells.
  write_file(workdir_ / "eula.txt", "#mine\neula=false\n");
  ASSERT_TRUE(server_->start_objectif().ok);
  // The fake prints its warning and exits with status 0 before any readiness line. The notice is
  // what tells this end from an ordinary one.
  ASSERT_TRUE(eventually([&] { return server_->eula_notice() != nullptr; }));
  const auto notice = server_->eula_notice();
  EXPECT_EQ(notice->mode, LiveMode::objectif);
  EXPECT_EQ(notice->file, "eula.txt");
  EXPECT_EQ(read_file(workdir_ / "eula.txt"), "#mine\neula=false\n") << "nothing agreed by itself";
  EXPECT_FALSE(server_->restart_in()) << "a refusal at the start is no crash";

  // Switched away on purpose: accepting must go by the mode stored in the notice and not by the
  // current one.
  server_->mode = LiveMode::survie;
  EXPECT_EQ(server_->accept_eula(), ActionResult::success("Serveur en demarrage"));
  // Only the value changes; the user's own comment line is kept.
  EXPECT_EQ(read_file(workdir_ / "eula.txt"), "#mine\neula=true\n");
  EXPECT_EQ(server_->mode, LiveMode::objectif) << "started again in the mode that asked";
  EXPECT_EQ(server_->eula_notice(), nullptr);
  ASSERT_TRUE(eventually([&] { return server_->server_ready.load(); })) << console();
}

// With no eula.txt present, the script writes one whose address stands in brackets followed by a
// full stop. The notice must carry the address without either.
TEST_F(GameServerOnItsOwnTest, TheAddressIsTheOneTheServerWroteInItsFile) {
  setenv("FAKE_JAVA_EULA", "1", 1);
  ASSERT_TRUE(server_->start_objectif().ok);
  ASSERT_TRUE(eventually([&] { return server_->eula_notice() != nullptr; }));
  EXPECT_EQ(server_->eula_notice()->address, "https://example.org/eula");
}

TEST_F(GameServerOnItsOwnTest, LowDiskSpaceIsToldWhenItChanges) {
  // Atomic because the supervisor reads it from its own thread while the test changes it. It
  // begins at 5 GiB, well above the 1 GiB limit.
  std::atomic<std::uintmax_t> free{std::uintmax_t{5} << 30};
  server_->set_free_space([&] { return std::optional<std::uintmax_t>(free.load()); }, 20ms);
  ASSERT_TRUE(server_->start_objectif().ok);
  EXPECT_FALSE(server_->low_disk_mb());
  // 512 << 20 bytes are 512 MiB, below the limit, and the warning gives the same number.
  free = std::uintmax_t{512} << 20;
  ASSERT_TRUE(eventually([&] { return server_->low_disk_mb() == 512; }));
  // At one check every 20 ms this leaves room for about five more while the space stays low.
  std::this_thread::sleep_for(100ms);  // several checks, one line
  free = std::uintmax_t{2} << 30;
  ASSERT_TRUE(eventually([&] { return !server_->low_disk_mb(); }));
  ASSERT_TRUE(server_->stop_server().ok);
  ASSERT_TRUE(eventually([&] { return ended(); }));
  // The first and the last occurrence must be at the same position, so the repeated checks have
  // not repeated the warning.
  EXPECT_EQ(console().find(">> Espace disque faible : 512 Mo libres (moins de 1 Go).\n"),
            console().rfind(">> Espace disque faible"));
  EXPECT_TRUE(console_has(">> Espace disque de nouveau suffisant : 2048 Mo libres."));
}

}  // namespace
}  // namespace launcher
