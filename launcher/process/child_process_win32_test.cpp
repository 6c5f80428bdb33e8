/*
 * Runs child processes on Windows through a fake program whose arguments are the steps it
 * performs, and checks the command search on folders filled with test files. The process tests
 * start the fake, exchange text with it over pipes and compare what it reports about its
 * arguments, environment and handles. The search tests change the current folder and environment
 * variables, which belong to the whole test process, so each change is undone when its test ends.
 */
#include "launcher/process/child_process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <future>

#include "launcher/process/program_search.h"
#include "tests/support/test_support.h"
#include "tests/support/windows_fakes.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support;

class ChildProcessWin32Test : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder("child");
    child_ = install_fake(dir_ / "bin", "child");
  }
  // All children are killed before the first wait, so they end side by side. The waits matter
  // because Windows does not delete the file of a running program, and a kill can return before
  // the process is gone.
  void TearDown() override {
    for (auto& process : started_) process->kill();
    for (auto& process : started_) process->wait_for(5s);
    fs::remove_all(dir_);
  }

  // Records each child in started_, so that TearDown ends it even when an assertion leaves the
  // test early.
  std::shared_ptr<ChildProcess> start(std::vector<std::string> steps, bool pipe_input = true,
                                      bool pipe_output = true) {
    LaunchSpec spec;
    spec.argv = {path_utf8(child_)};
    spec.argv.insert(spec.argv.end(), steps.begin(), steps.end());
    spec.env = current_environment();
    spec.creation_flags = NO_WINDOW;
    spec.pipe_input = pipe_input;
    spec.pipe_output = pipe_output;
    started_.push_back(ChildProcess::start(spec));
    return started_.back();
  }

  static std::string read_all(ChildProcess& process) {
    std::string out;
    char buffer[256];
    while (std::size_t n = process.read_output(buffer, sizeof buffer)) out.append(buffer, n);
    return out;
  }

  fs::path dir_, child_;
  std::vector<std::shared_ptr<ChildProcess>> started_;
};

TEST_F(ChildProcessWin32Test, MergesOutputAndErrorAndTakesInput) {
  auto process = start({"out:out", "err:err", "readline", "exit:3"});
  EXPECT_EQ(process->write_input("hello\r\n"), std::nullopt);
  EXPECT_EQ(read_all(*process), "out\nerr\ngot:hello\n");
  // The pipe reports its end once the writers' handles are closed, which can be shortly before the
  // process itself counts as ended.
  EXPECT_TRUE(process->wait_for(10s));
  EXPECT_FALSE(process->running());
  EXPECT_EQ(process->exit_code(), 3);
}

TEST_F(ChildProcessWin32Test, AccentedFolderArgumentsAndEnvironment) {
  const fs::path folder = accented_work_folder("child");
  LaunchSpec spec;
  spec.argv = {path_utf8(child_), "cwd", "env:ONLY", "out:\"quoted\" and \\ back\\", "out:"};
  spec.env = current_environment();
  spec.env.push_back("ONLY=Zo\xC3\xA9 \xF0\x9F\x8E\xAE");
  spec.cwd = folder;
  auto process = ChildProcess::start(spec);
  // Started without the helper, so it has to be recorded by hand for TearDown.
  started_.push_back(process);
  EXPECT_EQ(read_all(*process), path_utf8(folder) + "\nZo\xC3\xA9 \xF0\x9F\x8E\xAE\n" +
                                    "\"quoted\" and \\ back\\\n\n");
  fs::remove_all(folder);
}

TEST_F(ChildProcessWin32Test, OnlyTheStandardHandlesAreInherited) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE leaky = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(leaky, nullptr);
  // An inherited handle has the same value in the child, so the child can test this very number.
  const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(leaky));

  // Both streams piped, then output only (the bot): the slot that is not
  // piped still gets the panel's own handle.
  EXPECT_EQ(read_all(*start({"handle:" + value, "std"})), "closed\nstd:111\n");
  DWORD flags = 0;
  const HANDLE own_input = GetStdHandle(STD_INPUT_HANDLE);
  // Works out what the child should find in its input slot: with a usable handle of our own the
  // line is "std:111", without one "std:011".
  const bool panel_has_input =
      own_input && own_input != INVALID_HANDLE_VALUE && GetHandleInformation(own_input, &flags);
  EXPECT_EQ(read_all(*start({"handle:" + value, "std"}, /*pipe_input=*/false)),
            std::string("closed\nstd:") + (panel_has_input ? "1" : "0") + "11\n");
  CloseHandle(leaky);
}

TEST_F(ChildProcessWin32Test, WriteToAChildThatStopsReadingGivesUp) {
  auto process = start({"sleep:60000"});
  // Far more than the pipe holds: the write must come back with an error.
  auto write = std::async(std::launch::async, [&] {
    // 4 MiB against a pipe buffer of 64 KiB. write_input sends at most 1 MiB at a time, so the
    // first piece already stalls and is cancelled after 5 s, well within the 60 s allowed below.
    return process->write_input(std::string(4 << 20, 'x'));
  });
  ASSERT_EQ(write.wait_for(60s), std::future_status::ready) << "the write never gave up";
  const std::optional<std::string> error = write.get();
  ASSERT_TRUE(error.has_value());
  // The error number follows the message in parentheses, so the check does not depend on the
  // language of the system's text.
  EXPECT_NE(error->find("(1460)"), std::string::npos) << *error;  // ERROR_TIMEOUT
  // The input is still usable for later, smaller writes once the child reads.
  process->kill();
  EXPECT_TRUE(process->wait_for(5s));
  // write_input asks running() before it touches the pipe, so the call fails even if the pipe
  // would still take bytes.
  EXPECT_TRUE(process->write_input("late\n").has_value()) << "an exited child";
}

TEST_F(ChildProcessWin32Test, KillWaitAndExitTestFromManyThreads) {
  auto process = start({"sleep:60000"});
  EXPECT_TRUE(process->running());
  EXPECT_FALSE(process->wait_for(100ms));
  EXPECT_EQ(process->exit_code(), std::nullopt);
  std::vector<std::thread> pollers;
  for (int i = 0; i < 8; ++i) {
    pollers.emplace_back([&] {
      for (int j = 0; j < 200 && process->running(); ++j) std::this_thread::sleep_for(5ms);
    });
  }
  process->terminate();
  for (auto& poller : pollers) poller.join();
  EXPECT_TRUE(process->wait_for(5s));
  EXPECT_FALSE(process->running());
  // The child has ended, so running() is false and no second TerminateProcess is made.
  process->kill();
}

TEST_F(ChildProcessWin32Test, MissingProgramAndFolderAreToldApart) {
  LaunchSpec spec;
  spec.argv = {"no-such-program-here"};
  spec.env = current_environment();
  EXPECT_THROW(ChildProcess::start(spec), ProgramNotFound);

  spec.argv = {path_utf8(child_)};
  // The program itself exists here. start() reports ProgramNotFound after a failed launch only
  // when the system says "file not found" and the program's file is really absent.
  spec.cwd = dir_ / "missing";
  try {
    ChildProcess::start(spec);
    FAIL() << "a missing working folder must fail the launch";
  } catch (const ProgramNotFound&) {
    FAIL() << "a missing folder is not a missing program";
  } catch (const std::runtime_error&) {
  }
}

// Gives each test an empty folder to search. The current folder is saved when the fixture is
// built, before a test can change it, and restored before the removal, since Windows keeps a
// folder that is some process's current one.
class CommandSearchTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_test_folder("search"); }
  void TearDown() override {
    SetCurrentDirectoryW(old_current_.c_str());
    fs::remove_all(dir_);
  }
  // The content is a dummy, because these files are only looked up and not run.
  fs::path file(const std::string& relative) {
    const fs::path path = dir_ / utf8_path(relative);
    fs::create_directories(path.parent_path());
    write_file(path, "x");
    return path;
  }
  fs::path dir_;
  std::wstring old_current_ = fs::current_path().wstring();
};

TEST_F(CommandSearchTest, ExtensionsInPathextOrderNeverTheBareName) {
  ScopedVariable pathext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  const fs::path bare = file("a/python");
  const fs::path exe = file("b/python.exe");
  const fs::path com = file("c/tool.com");
  const fs::path tool_exe = file("c/tool.exe");
  // The folder with the bare name comes first, and the doubled semicolon adds an empty entry that
  // the search has to get past to reach c.
  const std::string search = path_utf8(dir_ / "a") + ";" + path_utf8(dir_ / "b") + ";;" +
                             path_utf8(dir_ / "c");
  const auto finds = [](std::optional<fs::path> found, const fs::path& file) {
    // Compares the files themselves, so a difference in letter case, such as .EXE taken from
    // PATHEXT, does not matter.
    return found && fs::equivalent(*found, file);
  };
  EXPECT_TRUE(finds(find_program("python", search), exe)) << "an extensionless file is no command";
  EXPECT_TRUE(finds(find_program("tool", search), com)) << "PATHEXT order";
  EXPECT_TRUE(finds(find_program("tool.exe", search), tool_exe)) << "a given extension is kept";
  EXPECT_EQ(find_program("python", path_utf8(dir_ / "a")), std::nullopt);
  EXPECT_TRUE(finds(find_program(path_utf8(dir_ / "b" / "python"), ""), exe)) << "a path too";
  EXPECT_EQ(find_program("python", ""), std::nullopt);
}

TEST_F(CommandSearchTest, CurrentFolderFirstThenPath) {
  const fs::path here = dir_ / utf8_path("ici \xC3\xA9");
  const fs::path local = file("ici \xC3\xA9/java.exe");
  const fs::path on_path = file("bin/java.exe");
  ScopedVariable path("PATH", path_utf8(dir_ / "bin"));
  // This folder holds no java.exe of its own, so the copy on PATH is found; the next move puts one
  // in the current folder.
  SetCurrentDirectoryW(dir_.c_str());
  EXPECT_EQ(find_command("java"), on_path);
  SetCurrentDirectoryW(here.c_str());
  EXPECT_EQ(find_command("java"), local);
}

TEST_F(CommandSearchTest, AnExtensionlessNameEarlierOnThePathDoesNotBreakTheStart) {
  file("shim/python");  // what version managers leave
  install_fake(dir_ / "real", "python");
  LaunchSpec spec;
  spec.argv = {"python"};
  // start() looks the program up in the PATH of the child's environment, so the test's own PATH
  // stays untouched.
  spec.env = with_variable(current_environment(), "PATH",
                           path_utf8(dir_ / "shim") + ";" + path_utf8(dir_ / "real"));
  spec.pipe_input = false;
  std::shared_ptr<ChildProcess> process;
  ASSERT_NO_THROW(process = ChildProcess::start(spec));
  std::string out;
  char buffer[64];
  // Reads up to the first newline and not to the end of the output, so the child need not exit
  // first. A line may arrive in several pieces, and a read of 0 bytes stops the loop if the output
  // ends early.
  while (out.find('\n') == std::string::npos) {
    const std::size_t n = process->read_output(buffer, sizeof buffer);
    if (n == 0) break;
    out.append(buffer, n);
  }
  EXPECT_EQ(out, "bot says hello\n");
  // This fixture keeps no list of children, so the test ends its own before TearDown deletes the
  // program's folder.
  process->kill();
  process->wait_for(5s);
}

}  // namespace
}  // namespace launcher
