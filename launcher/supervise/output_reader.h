// The output reader: the body of the thread that follows one child's output
// into its console stream until the output ends.
#ifndef LAUNCHER_SUPERVISE_OUTPUT_READER_H_
#define LAUNCHER_SUPERVISE_OUTPUT_READER_H_

#include <functional>
#include <string_view>

#include "launcher/process/child_process.h"
#include "launcher/supervise/console_log.h"
#include "launcher/text/mutex.h"

namespace launcher {

inline constexpr std::string_view kOutputEndedLine = "<< Processus arrete.";

// Appends each line to `stream`, then calls on_line with it; when the output
// has ended, calls on_end and appends "<< Processus arrete.". Reads without
// pause, so the child never blocks on a full pipe; never touches the process
// otherwise. Appends while holding `input_order` when given, which a writer
// of the child's input holds until its own line is in the stream.
void _read(ConsoleLogs& logs, ConsoleStream stream, ChildProcess& process,
           const std::function<void(std::string_view line)>& on_line = {},
           const std::function<void()>& on_end = {}, Mutex* input_order = nullptr);

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_OUTPUT_READER_H_
