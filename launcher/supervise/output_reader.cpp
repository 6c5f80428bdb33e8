/*
 * Pumps a child's output through OutputLines into its console stream, on the calling thread, until
 * a read returns nothing.
 */
#include "launcher/supervise/output_reader.h"

#include <memory>

#include "launcher/supervise/output_lines.h"

namespace launcher {

void _read(ConsoleLogs& logs, ConsoleStream stream, ChildProcess& process,
           const std::function<void(std::string_view line)>& on_line,
           const std::function<void()>& on_end, Mutex* input_order) {
  if (!process.has_output()) return;
  constexpr std::size_t kBufferSize = 64 * 1024;
  const auto buffer = std::make_unique<char[]>(kBufferSize);
  OutputLines lines;
  // With `input_order` given, on_line runs under that lock and must not take it itself.
  const auto take = [&](std::string_view line) {
    logs._log(stream, line);
    if (on_line) on_line(line);
  };
  const auto in_order = [input_order](const auto& append) {
    if (!input_order) return append();
    MutexLock hold(*input_order);
    append();
  };
  while (const std::size_t n = process.read_output(buffer.get(), kBufferSize)) {
    // Locked only after the read, so a silent child does not keep the input's writer waiting.
    in_order([&] { lines.feed(std::string_view(buffer.get(), n), take); });
  }
  in_order([&] { lines.finish(take); });
  if (on_end) on_end();
  logs._log(stream, kOutputEndedLine);
}

}  // namespace launcher
