// A child process started with piped standard input and one pipe that carries
// both its standard output and standard error.
//
// Thread-safe: the exit test, waits, signals and writes may come from several
// threads at once; the process is reaped exactly once and its status kept.
// One thread at a time reads the output (the output reader).
#ifndef LAUNCHER_SUPERVISE_CHILD_PROCESS_H_
#define LAUNCHER_SUPERVISE_CHILD_PROCESS_H_

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// What to start: the program (a bare name is looked up on PATH), its arguments,
// its folder and its whole environment ("NAME=value" entries).
struct LaunchSpec {
  std::vector<std::string> argv;
  std::filesystem::path cwd;
  std::vector<std::string> env;
  bool no_window = false;  // CREATE_NO_WINDOW on Windows; nothing elsewhere
};

struct LaunchError {
  bool not_found = false;  // the program itself could not be found
  std::string message;     // the platform's own description
};

class ChildProcess {
 public:
  struct Started;
  static Started start(const LaunchSpec& spec);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Non-blocking exit test.
  bool running();
  // Waits up to `timeout` for the exit; true when the process has ended.
  bool wait_for(std::chrono::milliseconds timeout);
  // Polite request to end (SIGTERM), and the forced end (SIGKILL).
  void terminate();
  void kill();

  // Writes all of `data` to the child's standard input; an error text on
  // failure (an exited child, a closed pipe).
  std::optional<std::string> write_input(std::string_view data);

  // Blocking read of the merged output; 0 at its end (or on error).
  std::size_t read_output(char* buffer, std::size_t size);

  // The process id, for tests and diagnostics.
  long pid() const;

 private:
  struct Native;  // the platform's handles, in child_process_{posix,win32}.cpp
  explicit ChildProcess(std::unique_ptr<Native> native);

  std::unique_ptr<Native> native_;
};

struct ChildProcess::Started {
  std::shared_ptr<ChildProcess> process;  // set on success
  LaunchError error;                      // filled when process is empty
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_CHILD_PROCESS_H_
