#include "launcher/supervise/console_log.h"

namespace launcher {

void ConsoleLogs::_log(ConsoleStream stream, std::string_view line) {
  // Line feeds first, then carriage returns: "a\n\r" keeps its "\n".
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  std::lock_guard<std::mutex> lock(_log_lock);
  Ring& ring = _logs[index(stream)];
  if (ring.size() < kMaxLines) {
    ring.emplace_back(line);
    return;
  }
  // A full ring reuses its oldest entry's storage: no allocation per line.
  std::string entry = std::move(ring.front());
  ring.pop_front();
  entry.assign(line);
  ring.push_back(std::move(entry));
}

std::string ConsoleLogs::snapshot(ConsoleStream stream) const {
  std::lock_guard<std::mutex> lock(_log_lock);
  const Ring& ring = _logs[index(stream)];
  std::size_t size = ring.size();
  for (const std::string& entry : ring) size += entry.size();
  std::string text;
  text.reserve(size);
  bool first = true;
  for (const std::string& entry : ring) {
    if (!first) text += '\n';
    text += entry;
    first = false;
  }
  return text;
}

void ConsoleLogs::clear(ConsoleStream stream) {
  std::lock_guard<std::mutex> lock(_log_lock);
  _logs[index(stream)].clear();
}

}  // namespace launcher
