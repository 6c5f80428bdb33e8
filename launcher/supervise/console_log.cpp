#include "launcher/supervise/console_log.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace launcher {

namespace {

// Storage that a reused entry may keep beyond what its new line needs.
constexpr std::size_t kKeptCapacity = 1024;

}  // namespace

// The start time in nanoseconds: a page kept from an earlier run holds tags
// that this run never gives.
ConsoleLogs::ConsoleLogs()
    : _run(static_cast<std::uint64_t>(
          std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1))) {}

void ConsoleLogs::_log(ConsoleStream stream, std::string_view line) {
  // Line feeds first, then carriage returns: "a\n\r" keeps its "\n".
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  MutexLock lock(_log_lock);
  ++_changes[index(stream)];
  Ring& ring = _logs[index(stream)];
  if (ring.size() < kMaxLines) {
    ring.emplace_back(line);
    return;
  }
  // A full ring reuses its oldest entry's storage: no allocation per line,
  // unless that storage is far larger than the line, as after a huge line.
  std::string entry = std::move(ring.front());
  ring.pop_front();
  if (entry.capacity() > std::max<std::size_t>(2 * line.size(), kKeptCapacity)) {
    // A swap, not a move: moving a short string copies it into the old
    // storage and keeps that.
    std::string fresh(line);
    entry.swap(fresh);
  } else {
    entry.assign(line);
  }
  ring.push_back(std::move(entry));
}

std::string ConsoleLogs::snapshot(ConsoleStream stream) const {
  MutexLock lock(_log_lock);
  return snapshot_locked(stream);
}

std::optional<ConsoleLogs::Tagged> ConsoleLogs::snapshot_unless(
    ConsoleStream stream, const std::function<bool(std::string_view tag)>& unchanged) const {
  MutexLock lock(_log_lock);
  std::string tag = tag_locked(stream);
  if (unchanged(tag)) return std::nullopt;
  return Tagged{snapshot_locked(stream), std::move(tag)};
}

std::string ConsoleLogs::tag_locked(ConsoleStream stream) const {
  char run[16];
  const std::string_view run_hex(run, std::to_chars(run, run + sizeof run, _run, 16).ptr - run);
  return "\"" + std::string(run_hex) + "-" + std::to_string(_changes[index(stream)]) + "\"";
}

std::string ConsoleLogs::snapshot_locked(ConsoleStream stream) const {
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
  MutexLock lock(_log_lock);
  ++_changes[index(stream)];
  _logs[index(stream)].clear();
}

std::size_t ConsoleLogs::held_bytes(ConsoleStream stream) const {
  MutexLock lock(_log_lock);
  std::size_t bytes = 0;
  for (const std::string& entry : _logs[index(stream)]) bytes += entry.capacity();
  return bytes;
}

}  // namespace launcher
