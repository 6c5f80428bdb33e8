// What it takes to start a child program: pure data, built by the launch
// descriptions and handed to the child-process layer.
#ifndef LAUNCHER_PROCESS_LAUNCH_SPEC_H_
#define LAUNCHER_PROCESS_LAUNCH_SPEC_H_

#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

// The creation flag that keeps a console child from opening a console window:
// CREATE_NO_WINDOW on Windows, 0 elsewhere.
#ifdef _WIN32
inline constexpr unsigned long NO_WINDOW = 0x08000000;
#else
inline constexpr unsigned long NO_WINDOW = 0;
#endif

struct LaunchSpec {
  // argv[0] is the program: a bare name is looked up on PATH.
  std::vector<std::string> argv;
  std::filesystem::path cwd;
  // The whole environment of the child, "NAME=value" entries.
  std::vector<std::string> env;
  // Process-creation flags: NO_WINDOW for console children.
  unsigned long creation_flags = 0;
  // Standard input a pipe the panel writes; otherwise the panel's own.
  bool pipe_input = true;
  // On POSIX, that input a local socket rather than a pipe, over which the
  // panel can also pass descriptors; a pipe all the same on Windows.
  bool input_socket = false;
  // Standard output and error one pipe the panel reads; otherwise the panel's own.
  bool pipe_output = true;
};

}  // namespace launcher

#endif  // LAUNCHER_PROCESS_LAUNCH_SPEC_H_
