/*
 * Checks the program search, the environment lookup and the life of a child process by running
 * short sh scripts. A test builds a launch spec, starts it and talks to the script through its
 * pipes. Where a script prints a word first, reading that word tells the test that the script has
 * reached the wanted state. The end of the output does not prove that the child has exited, so a
 * timed wait comes before a check that it has ended.
 */
#include "launcher/process/child_process.h"

#include "tests/support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ChildProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // As in the panel: a write to a closed pipe is an error value.
    std::signal(SIGPIPE, SIG_IGN);
    dir_ = test_support::fresh_test_folder("child");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The child gets this list as its whole environment, so nothing from the test run, such as HOME,
  // reaches the script. PATH is given so that sh and the tools it calls can be found.
  static LaunchSpec shell(const std::string& script) {
    LaunchSpec spec;
    spec.argv = {"sh", "-c", script};
    spec.env = {"PATH=/usr/bin:/bin"};
    return spec;
  }

  static std::string read_all(ChildProcess& process) {
    std::string out;
    char buffer[256];
    while (std::size_t n = process.read_output(buffer, sizeof buffer)) out.append(buffer, n);
    return out;
  }

  // The rights are set after the write, because a file without write permission could not be
  // opened for it. The parent folder must exist already.
  fs::path make_file(const std::string& name, fs::perms perms) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, perms);
    return path;
  }

  fs::path dir_;
};

TEST_F(ChildProcessTest, FindProgramSearchesThePathForExecutables) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  // The file that cannot run lies in the folder searched first, so the search has to go on to
  // b/tool after rejecting it.
  const fs::path plain = make_file("a/tool", fs::perms::owner_read);
  const fs::path runnable = make_file("b/tool", fs::perms::owner_all);
  const std::string path = (dir_ / "a").string() + ":" + (dir_ / "b").string();

  EXPECT_EQ(find_program("tool", path), runnable) << "a file without execute right is skipped";
  EXPECT_EQ(find_program("absent", path), std::nullopt);
  EXPECT_EQ(find_program("tool", ""), std::nullopt);
  EXPECT_EQ(find_program(runnable.string(), ""), runnable) << "a path is taken as it is";
  EXPECT_EQ(find_program(plain.string(), path), std::nullopt);
  // Folders normally carry execute bits too, so a check of the rights alone would accept this one.
  EXPECT_EQ(find_program("a", dir_.string()), std::nullopt) << "a folder is no program";
}

TEST_F(ChildProcessTest, OnlyAbsoluteFoldersOfThePathCount) {
  const fs::path runnable = make_file("tool", fs::perms::owner_all);
  const fs::path old_current = fs::current_path();
  // The runnable tool now lies in the current folder, so an empty entry or "." taken as a relative
  // folder would find it.
  fs::current_path(dir_);
  for (const char* search : {"", ":", ".", "./", "/nonexistent:", ":/nonexistent", "..:x"}) {
    EXPECT_EQ(find_program("tool", search), std::nullopt) << "'" << search << "'";
  }
  EXPECT_EQ(find_program("tool", "/nonexistent:" + dir_.string()), runnable);
  fs::current_path(old_current);
}

TEST_F(ChildProcessTest, EveryChildIsReapedOnceItEnds) {
  // One kept but never asked about, one dropped while it still runs.
  auto kept = ChildProcess::start(shell("exit 3"));
  const long kept_pid = kept->pid();
  long dropped_pid = 0;
  {
    auto dropped = ChildProcess::start(shell("exec sleep 0.2"));
    dropped_pid = dropped->pid();
  }
  // A zombie keeps its /proc entry until its parent collects it, so a vanished entry proves the
  // reap and not just the exit.
  const auto reaped = [](long pid) { return !fs::exists("/proc/" + std::to_string(pid)); };
  EXPECT_TRUE(test_support::eventually([&] { return reaped(kept_pid); })) << "a zombie stays";
  EXPECT_TRUE(test_support::eventually([&] { return reaped(dropped_pid); })) << "a zombie stays";
  EXPECT_EQ(kept->exit_code(), 3) << "the status is remembered";
  EXPECT_FALSE(kept->running());
}

TEST_F(ChildProcessTest, EnvironmentValue) {
  // PATHX stands before PATH, so a match on the first letters alone would return "1".
  const std::vector<std::string> env = {"PATHX=1", "PATH=/bin", "EMPTY="};
  EXPECT_EQ(environment_value(env, "PATH"), "/bin");
  EXPECT_EQ(environment_value(env, "EMPTY"), "");
  EXPECT_EQ(environment_value(env, "PAT"), std::nullopt);
}

TEST_F(ChildProcessTest, MissingProgramIsToldApart) {
  LaunchSpec spec = shell("true");
  spec.argv[0] = "no-such-program-here";
  EXPECT_THROW(ChildProcess::start(spec), ProgramNotFound);

  LaunchSpec bad_folder = shell("true");
  bad_folder.cwd = dir_ / "missing";
  // The handler for ProgramNotFound stands first, so that the general one below cannot accept it.
  try {
    ChildProcess::start(bad_folder);
    FAIL() << "a missing working folder must fail the launch";
  } catch (const ProgramNotFound&) {
    FAIL() << "a missing folder is not a missing program";
  } catch (const std::runtime_error&) {
  }
}

TEST_F(ChildProcessTest, MergesOutputAndErrorAndTakesInput) {
  auto process = ChildProcess::start(shell("echo out; echo err >&2; read line; echo got:$line"));
  EXPECT_EQ(process->write_input("hello\n"), std::nullopt);
  EXPECT_EQ(read_all(*process), "out\nerr\ngot:hello\n");
  EXPECT_TRUE(process->wait_for(5s));
  EXPECT_FALSE(process->running());
}

TEST_F(ChildProcessTest, RunsInItsFolderWithItsEnvironment) {
  LaunchSpec spec = shell("pwd; echo \"$ONLY\"; echo \"${HOME:-none}\"");
  spec.cwd = dir_;
  spec.env.push_back("ONLY=yes");
  auto process = ChildProcess::start(spec);
  // The shell is given no PWD and reports the resolved path, hence canonical() in case dir_
  // contains a symbolic link.
  EXPECT_EQ(read_all(*process), fs::canonical(dir_).string() + "\nyes\nnone\n");
}

TEST_F(ChildProcessTest, InheritsOnlyTheThreeStandardStreams) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  // Below 3 the descriptor would hide among the standard streams; from 3 up, a leak adds a line to
  // the listing.
  ASSERT_GE(leaky, 3);
  // ls runs in a child of the shell and lists the shell's own descriptors.
  auto process = ChildProcess::start(shell("ls /proc/$$/fd"));
  EXPECT_EQ(read_all(*process), "0\n1\n2\n");
  ::close(leaky);
}

TEST_F(ChildProcessTest, KillWaitAndExitTestFromManyThreads) {
  auto process = ChildProcess::start(shell("exec sleep 30"));
  EXPECT_TRUE(process->running());
  EXPECT_FALSE(process->wait_for(100ms));
  std::vector<std::thread> pollers;
  for (int i = 0; i < 8; ++i) {
    pollers.emplace_back([&] {
      // At most 200 rounds of 5 ms, about a second, so a kill that fails cannot hang the join.
      for (int j = 0; j < 200 && process->running(); ++j) std::this_thread::sleep_for(5ms);
    });
  }
  process->kill();
  for (auto& poller : pollers) poller.join();
  EXPECT_TRUE(process->wait_for(5s));
  EXPECT_FALSE(process->running());
  process->kill();  // after the reap: must not signal a reused pid
  process->terminate();
}

TEST_F(ChildProcessTest, TerminateAsksPolitely) {
  // The shell runs its trap only between commands, so the short sleeps keep the answer to the
  // signal quick. Reading "ready" first makes sure the trap is set before the signal is sent.
  auto process = ChildProcess::start(shell("trap 'echo bye; exit 0' TERM; echo ready; while :; do sleep 0.05; done"));
  char buffer[16];
  ASSERT_GT(process->read_output(buffer, sizeof buffer), 0u);
  process->terminate();
  EXPECT_TRUE(process->wait_for(5s));
}

TEST_F(ChildProcessTest, WriteToAClosedInputIsAnErrorNotADeath) {
  // The shell closes its input and sleep inherits it closed, so the pipe has no reader while the
  // child still lives.
  auto process = ChildProcess::start(shell("exec 0<&-; echo closed; exec sleep 30"));
  char buffer[16];
  ASSERT_GT(process->read_output(buffer, sizeof buffer), 0u);
  const std::optional<std::string> error = process->write_input("say hi\n");
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  process->kill();
  EXPECT_TRUE(process->wait_for(5s));
  EXPECT_TRUE(process->write_input("late\n").has_value()) << "an exited child";
}

}  // namespace
}  // namespace launcher
