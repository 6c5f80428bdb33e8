// Lines per second that one output reader takes from a child into the
// "SERVEUR" console buffer. Usage: console_ingest LINES
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/process/child_process.h"
#include "launcher/supervise/console_log.h"
#include "launcher/supervise/output_reader.h"

// Times a shell pipeline's output through _read, whose callback counts the lines, and exits 0 only
// when that count equals the number asked for.
int main(int argc, char** argv) {
  using namespace launcher;
  const long lines = argc > 1 ? std::atol(argv[1]) : 2000000;
  LaunchSpec spec;
  spec.argv = {"sh", "-c",
               "yes '[12:34:56] [Server thread/INFO]: <viewer_42> a line of chat from the live' | "
               "head -n " + std::to_string(lines)};
  spec.env = current_environment();

  ConsoleLogs logs;
  long seen = 0;
  // The clock starts before the child does, so the rate includes starting the shell and its two
  // programs.
  const auto start = std::chrono::steady_clock::now();
  auto process = ChildProcess::start(spec);
  _read(logs, ConsoleStream::SERVEUR, *process, [&](std::string_view) { ++seen; });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // This wait comes after the time is taken, so a slow exit doesn't lower the rate.
  process->wait_for(std::chrono::seconds(5));
  std::printf("%ld lines in %.3f s: %.0f lines/s\n", seen, seconds, seen / seconds);
  return seen == lines ? 0 : 1;
}
