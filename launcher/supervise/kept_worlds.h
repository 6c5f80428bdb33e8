// Deleted worlds kept aside: a deletion moves the world folders of a mode
// into a set of their own under "mondes_supprimes" (a rename: instant, and
// no space taken at that moment), the last three sets of each mode are kept,
// and a set can be moved back in place of its mode's world.
//
// Pure file work; the caller makes sure no server runs. A link in a world's
// place, or in a set, is never followed.
#ifndef LAUNCHER_SUPERVISE_KEPT_WORLDS_H_
#define LAUNCHER_SUPERVISE_KEPT_WORLDS_H_

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launch/live_mode.h"
#include "launcher/supervise/world_folders.h"
#include "launcher/text/mutex.h"

namespace launcher {

inline constexpr std::string_view KEPT_WORLDS_DIR = "mondes_supprimes";
inline constexpr int KEPT_SETS_PER_MODE = 3;

struct KeptSetName {
  LiveMode mode;
  std::string time;  // "YYYY-MM-DD HH:MM:SS"
};
// A set is named "{mode}-YYYY-MM-DD_HH-MM-SS" after the local time of the
// deletion, "-2", "-3"... added when a second sees two. The mode and time
// of such a name; none for any other, so no name from outside can reach
// another folder.
std::optional<KeptSetName> parse_kept_set_name(std::string_view name);

struct KeptWorld {
  std::string name;
  LiveMode mode;
  std::string time;
  std::uintmax_t size;  // bytes of its files
};

struct WorldRestore {
  enum class Outcome { restored, not_found, failed } outcome;
  LiveMode mode = LiveMode::objectif;
  std::string error;  // when failed
};

// Thread-safe: the listing's sizes are counted once per set and remembered.
// The count of a set's size (a walk of its files) holds the lock, so that
// listings at once wait for one count rather than each making its own.
class KeptWorlds {
 public:
  explicit KeptWorlds(std::filesystem::path workdir);

  // Moves the world folders of `mode` into a new set named after `now`, then
  // removes that mode's sets beyond the last three. A folder on another
  // volume than the sets is deleted instead, as a deletion did before.
  WorldDeletion keep(LiveMode mode, std::time_t now);

  // Keeps the world in place of the set's mode first, then moves the set
  // back and removes its emptied folder.
  WorldRestore restore(std::string_view name, std::time_t now);

  // Newest first.
  std::vector<KeptWorld> list();

 private:
  std::filesystem::path kept_root() const;
  WorldDeletion move_aside(LiveMode mode, std::time_t now);
  void prune(LiveMode mode);

  const std::filesystem::path workdir_;
  Mutex sizes_mutex_;
  std::map<std::string, std::uintmax_t> sizes_ GUARDED_BY(sizes_mutex_);
};

}  // namespace launcher

#endif  // LAUNCHER_SUPERVISE_KEPT_WORLDS_H_
