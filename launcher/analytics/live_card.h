// The live card: the newest live's figures while it runs (its length, coins,
// gifts, likes, comments, distinct viewers and first three gifters), the
// previous live of the same account at the same time into it, and how long
// ago the newest event came.
//
// A refresh reads the rows at the end of `events` only. The first one finds,
// by halving the rowids on single rows, where the two lives' rows begin:
// the first rowid from which on no row is of another live and older than
// the earlier live's start (the bot appends rows as they come, so the years
// before lie below it). It reads from there up on two threads (the current
// live's part, the part below it), then on below in short ranges while they
// hold rows of either live. What it read is kept, with what tells the
// file's state apart (the file's identity, the schema's version, the two
// lives, the rows at both ends of the stretch read); the next refresh, on
// the same file with those unchanged, reads only the rows added since, or none. A
// file replaced, rewritten or vacuumed meanwhile fails one of those checks
// and is read afresh. Every refresh reads one committed state of the file
// and writes nothing (read_one_state).
//
// Thread-safe: one refresh at a time.
#ifndef LAUNCHER_ANALYTICS_LIVE_CARD_H_
#define LAUNCHER_ANALYTICS_LIVE_CARD_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "launcher/sqlite_reading/event_database.h"
#include "launcher/text/mutex.h"

namespace launcher {

// How the last refresh read the file, for the tests and the bench.
struct LiveCardRead {
  enum class Way {
    kNothing,    // no database, no live, or a failure
    kAfresh,     // the two lives' rows, walked back from the end
    kAdded,      // the rows added since the refresh before
    kUnchanged,  // no row added since
  };
  Way way = Way::kNothing;
  // Rows of `events` read, whatever live they belong to.
  std::size_t rows = 0;
};

class LiveCard {
 public:
  LiveCard();
  ~LiveCard();
  LiveCard(const LiveCard&) = delete;
  LiveCard& operator=(const LiveCard&) = delete;

  // The card for the database in `workdir`, with the bot running or not,
  // at local time `now` (local_seconds_now()). Never throws: a failure is
  // the answer's "error".
  Json read(const std::filesystem::path& workdir, bool bot_running, std::int64_t now);

  LiveCardRead last_read() const;

  // What a refresh keeps for the next one.
  struct Held;

 private:
  mutable Mutex mutex_;
  std::unique_ptr<Held> held_ GUARDED_BY(mutex_);
  LiveCardRead last_read_ GUARDED_BY(mutex_);
};

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_LIVE_CARD_H_
