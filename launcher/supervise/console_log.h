// The two console streams, "SERVEUR" (game server) and "TOOLS" (live bot):
// in-memory rings of the last 600 lines each, fed by the output readers and the
// panel's own notices, read by the console routes.
//
// Thread-safe: one lock guards both rings and is held only for one append,
// snapshot or clear, never while doing I/O.
#ifndef LAUNCHER_SUPERVISE_CONSOLE_LOG_H_
#define LAUNCHER_SUPERVISE_CONSOLE_LOG_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/text/mutex.h"

namespace launcher {

enum class ConsoleStream { SERVEUR, TOOLS };

class ConsoleLogs {
 public:
  static constexpr std::size_t kMaxLines = 600;

  ConsoleLogs();

  // Appends one line, less any line feeds and then carriage returns at its
  // end; drops the oldest line of a full ring.
  void _log(ConsoleStream stream, std::string_view line);

  // All lines of the stream, oldest first, joined by "\n" (none after the last).
  std::string snapshot(ConsoleStream stream) const;

  // A snapshot with the entity tag of that state of the stream. The tag
  // changes with every append or clear, and never names a state of another
  // run of the program.
  struct Tagged {
    std::string text;
    std::string tag;  // quoted, as an ETag header carries it
  };
  // Nothing when `unchanged`, given the stream's current tag, says that the
  // reader still holds that state.
  std::optional<Tagged> snapshot_unless(
      ConsoleStream stream, const std::function<bool(std::string_view tag)>& unchanged) const;

  void clear(ConsoleStream stream);

  // The bytes the stream's entries hold, their spare capacity included.
  std::size_t held_bytes(ConsoleStream stream) const;

 private:
  using Ring = std::deque<std::string>;

  static std::size_t index(ConsoleStream stream) { return static_cast<std::size_t>(stream); }
  std::string snapshot_locked(ConsoleStream stream) const REQUIRES(_log_lock);
  std::string tag_locked(ConsoleStream stream) const REQUIRES(_log_lock);

  const std::uint64_t _run;  // this run's mark in every tag
  mutable Mutex _log_lock;
  std::array<Ring, 2> _logs GUARDED_BY(_log_lock);
  std::array<std::uint64_t, 2> _changes GUARDED_BY(_log_lock) = {};  // per stream
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_CONSOLE_LOG_H_
