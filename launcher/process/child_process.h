// A child process: started from a LaunchSpec, with piped standard input and
// one pipe that carries both its standard output and standard error (or, for
// a program that is only started, the panel's own streams).
//
// Thread-safe: the exit test, waits, signals and writes may come from several
// threads at once; the process is reaped exactly once, as soon as it ends
// (even when nobody holds the object any more), and its end remembered.
// One thread at a time reads the output (the output reader).
#ifndef LAUNCHER_PROCESS_CHILD_PROCESS_H_
#define LAUNCHER_PROCESS_CHILD_PROCESS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/process/launch_spec.h"
#include "launcher/process/program_search.h"

namespace launcher {

// The launch found no program to run.
class ProgramNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ChildProcess {
 public:
  // Throws ProgramNotFound when argv[0] cannot be found on the PATH of the
  // spec's environment, std::runtime_error for any other launch failure.
  static std::shared_ptr<ChildProcess> start(const LaunchSpec& spec);

#ifndef _WIN32
  // A copy of this process, not a new program: it runs `body` with a local
  // socket for standard input (which can carry descriptors) and the other
  // streams shared, and ends with what `body` returns. It shares nearly all
  // its memory with this process. Only while this process has a single
  // thread: the copy would hold the locks that other threads held.
  static std::shared_ptr<ChildProcess> fork_running(int (*body)());
#endif

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Non-blocking exit test.
  bool running();
  // Waits up to `timeout` for the end; true when the process has ended.
  bool wait_for(std::chrono::milliseconds timeout);
  // Waits for the end, however long it takes.
  void wait();
  // The exit status once the process has ended (on POSIX, 128 + the signal
  // number for a process ended by a signal); empty while it runs.
  std::optional<int> exit_code();
  // The signal that ended the process, on POSIX; empty while it runs, when
  // it exited by itself, and always on Windows.
  std::optional<int> end_signal();
  // The polite request to end (SIGTERM), and the forced end (SIGKILL).
  void terminate();
  void kill();

  // Writes all of `data` to standard input; the error text on failure (an
  // exited child, a closed pipe, a child that stopped reading for seconds).
  std::optional<std::string> write_input(std::string_view data);
  // Closes standard input: the child reads its end.
  void close_input();

  bool has_output() const;
  // Blocking read of the merged output; 0 at its end.
  std::size_t read_output(char* buffer, std::size_t size);

  long pid() const;

  // The system's own handles of the child, for code that passes them to
  // another process: the panel's end of its standard input (a descriptor or
  // a HANDLE; -1 when closed or not piped) and the process itself (a pidfd
  // on Linux, -1 where the system has none; the process HANDLE on Windows).
  // Owned by this object and valid while it lives.
  struct NativeHandles {
    std::intptr_t input;
    std::intptr_t process;
  };
  NativeHandles native_handles() const;

 private:
  struct Native;  // the platform's handles, in child_process_{posix,win32}.cpp
  explicit ChildProcess(std::shared_ptr<Native> native);

  // Shared with the thread that reaps the child once it ends.
  std::shared_ptr<Native> native_;
};

}  // namespace launcher

#endif  // LAUNCHER_PROCESS_CHILD_PROCESS_H_
