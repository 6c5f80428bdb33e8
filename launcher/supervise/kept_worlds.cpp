/*
 * Keeps the worlds of a game mode instead of deleting them: the world folders are renamed into a
 * set folder named after mode and local time, and restore renames them back. The set's name is the
 * only record, so listing, pruning and restoring all go through parse_kept_set_name and pass over
 * whatever does not parse. Each mode keeps a limited number of sets, the newest ones, and a
 * restore first moves the present world into a set of its own. Sizes are counted on demand and
 * cached by name under sizes_mutex_, so code that removes or empties a set must also erase its
 * entry.
 */
#include "launcher/supervise/kept_worlds.h"

#include <algorithm>
#include <array>

#include "launcher/launch/game_server_launch.h"
#include "launcher/text/local_calendar.h"
#include "launcher/text/system_text.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

// Each d stands for a digit and the other characters for themselves.
constexpr std::string_view kTimePattern = "dddd-dd-dd_dd-dd-dd";

// Checks the form only: a month 99 passes. That is enough to cut the name at fixed positions and
// to sort by it.
bool matches_time(std::string_view text) {
  if (text.size() != kTimePattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kTimePattern[i] == 'd' ? !digit : text[i] != kTimePattern[i]) return false;
  }
  return true;
}

// "-N" after the time, N from 2 up without a leading zero; 1 for none.
std::optional<int> parse_suffix(std::string_view rest) {
  if (rest.empty()) return 1;
  // A hyphen and one to three digits, so 999 is the highest number, which is also where move_aside
  // gives up looking for a free name.
  if (rest.size() < 2 || rest.size() > 4 || rest[0] != '-' || rest[1] < '1' || rest[1] > '9') {
    return std::nullopt;
  }
  int n = 0;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // "-1" gets this far and is refused here: the first set of a second carries no suffix, so each
  // set has just one valid spelling.
  return n >= 2 ? std::optional<int>(n) : std::nullopt;
}

// Compared field by field, time first. The time runs from year to second in fixed width, so text
// order is time order. The suffix is compared as a number: 10 comes after 9, whereas the names as
// text would put "-10" before "-9".
struct SetKey {
  std::string time;
  int suffix;
  auto operator<=>(const SetKey&) const = default;
};

// The name has been accepted by the parser before it is cut up, so the positions exist and the
// suffix can be dereferenced without a check.
std::optional<SetKey> set_key(std::string_view name) {
  const std::optional<KeptSetName> parsed = parse_kept_set_name(name);
  if (!parsed) return std::nullopt;
  const std::size_t start = to_text(parsed->mode).size() + 1;
  return SetKey{std::string(name.substr(start, kTimePattern.size())),
                *parse_suffix(name.substr(start + kTimePattern.size()))};
}

struct SetEntry {
  std::string name;
  KeptSetName parsed;
  SetKey key;
};

// The sets under `kept` that are folders of their own, newest first.
std::vector<SetEntry> sets_in(const fs::path& kept) {
  std::vector<SetEntry> sets;
  std::error_code ec;
  if (entry_kind(kept, ec) != EntryKind::folder) return sets;
  // An error while reading the folder ends the loop, and the sets found up to then are returned.
  for (fs::directory_iterator it(kept, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_utf8(it->path().filename());
    const std::optional<KeptSetName> parsed = parse_kept_set_name(name);
    std::error_code kind_ec;
    // Foreign files and folders are passed over here, which also means that prune does not remove
    // them.
    if (!parsed || entry_kind(it->path(), kind_ec) != EntryKind::folder) continue;
    sets.push_back({name, *parsed, *set_key(name)});
  }
  std::sort(sets.begin(), sets.end(), [](const SetEntry& a, const SetEntry& b) { return b.key < a.key; });
  return sets;
}

// Bytes of the files below `folder`, never entering a link.
std::uintmax_t tree_size(const fs::path& folder) {
  std::uintmax_t size = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    switch (entry_kind(it->path(), kind_ec)) {
      case EntryKind::folder:
        size += tree_size(it->path());
        break;
      case EntryKind::other: {
        // A file whose size cannot be read counts as nothing, so the total is then a lower bound
        // and not an error.
        const std::uintmax_t bytes = fs::file_size(it->path(), kind_ec);
        if (!kind_ec) size += bytes;
        break;
      }
      default:
        break;
    }
  }
  return size;
}

std::string local_text(std::time_t now, const char* format) {
  const std::tm local = local_calendar(now);
  char text[32];
  // strftime returns the length written, 19 for the format used here, or 0 if the buffer is too
  // small, which gives an empty string.
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

WorldDeletion failure(std::string_view name, std::string error) {
  WorldDeletion result;
  result.failed_name = std::string(name);
  result.error = std::move(error);
  return result;
}

std::string describe(const std::error_code& ec, const fs::path& path) {
  return error_text(ec) + ": " + path_utf8(path);
}

}  // namespace

std::optional<KeptSetName> parse_kept_set_name(std::string_view name) {
  for (LiveMode mode : {LiveMode::objectif, LiveMode::survie}) {
    const std::string prefix = std::string(to_text(mode)) + "-";
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    if (rest.size() < kTimePattern.size() || !matches_time(rest.substr(0, kTimePattern.size()))) {
      return std::nullopt;
    }
    // The suffix only has to be valid. It is not part of the result, so two sets of the same
    // second show the same time and differ by name.
    if (!parse_suffix(rest.substr(kTimePattern.size()))) return std::nullopt;
    std::string time(rest.substr(0, kTimePattern.size()));
    // Turns the form dddd-dd-dd_dd-dd-dd into dddd-dd-dd dd:dd:dd for display. File names use
    // hyphens because Windows allows no colon in them.
    time[10] = ' ';
    time[13] = ':';
    time[16] = ':';
    return KeptSetName{mode, std::move(time)};
  }
  return std::nullopt;
}

KeptWorlds::KeptWorlds(fs::path workdir) : workdir_(std::move(workdir)) {}

fs::path KeptWorlds::kept_root() const { return workdir_ / KEPT_WORLDS_DIR; }

WorldDeletion KeptWorlds::keep(LiveMode mode, std::time_t now) {
  WorldDeletion result = move_aside(mode, now);
  // Old sets are removed only after the whole move has succeeded, so a failed one costs no earlier
  // world.
  if (!result.failed_name) prune(mode);
  return result;
}

// Renames the world folders of a mode into a new set, one after the other, and stops at the first
// failure. With no world folder present it creates nothing and returns an empty result, which is
// not an error.
WorldDeletion KeptWorlds::move_aside(LiveMode mode, std::time_t now) {
  const fs::path root = game_server_folder(workdir_, mode);
  WorldDeletion result;
  fs::path set;  // made when the first folder goes
  for (std::string_view name : WORLD_DIRS) {
    const fs::path path = root / name;
    std::error_code ec;
    const EntryKind kind = entry_kind(path, ec);
    if (ec) return failure(name, error_text(ec));
    if (kind == EntryKind::none) continue;
    if ((ec = world_entry_error(kind))) return failure(name, describe(ec, path));
    if (set.empty()) {
      const fs::path kept = kept_root();
      const EntryKind kept_kind = entry_kind(kept, ec);
      if (!ec && kept_kind == EntryKind::none) fs::create_directory(kept, ec);
      if (!ec) ec = world_entry_error(kept_kind);
      if (ec) return failure(name, describe(ec, kept));
      const std::string base = std::string(to_text(mode)) + "-" +
                               local_text(now, "%Y-%m-%d_%H-%M-%S");
      // create_directory returns false without an error if the folder exists, and the next number
      // is tried: a second set within the same second gets "-2".
      for (int n = 1; set.empty(); ++n) {
        const fs::path candidate = kept / (n == 1 ? base : base + "-" + std::to_string(n));
        if (fs::create_directory(candidate, ec)) set = candidate;
        if (ec || n >= 999) return failure(name, describe(ec ? ec : std::make_error_code(std::errc::file_exists), candidate));
      }
    }
    ec = rename_entry(path, set / name);
    // A rename cannot cross to another volume. The folder is then deleted for good instead of
    // kept, and it is still listed as deleted.
    if (is_cross_volume(ec)) ec = remove_folder_tree(path);
    if (ec) {
      result.failed_name = std::string(name);
      result.error = describe(ec, path);
      break;
    }
    result.deleted.emplace_back(name);
  }
  std::error_code ignored;
  // The set stays empty if its first rename failed or its folders were deleted instead of moved.
  // It is removed so that no empty set is listed.
  if (!set.empty() && fs::is_empty(set, ignored)) fs::remove(set, ignored);
  return result;
}

// Goes through the sets newest first and counts those of this mode only, as the test on the mode
// comes before the increment. With a limit of 2, the third and older ones would go. A removal that
// fails is not reported; the set is met again at the next pruning.
void KeptWorlds::prune(LiveMode mode) {
  int kept = 0;
  for (const SetEntry& entry : sets_in(kept_root())) {
    if (entry.parsed.mode != mode || ++kept <= KEPT_SETS_PER_MODE) continue;
    remove_folder_tree(kept_root() / entry.name);
    MutexLock lock(sizes_mutex_);
    // A later set could get the same name and would otherwise show the old size.
    sizes_.erase(entry.name);
  }
}

WorldRestore KeptWorlds::restore(std::string_view name, std::time_t now) {
  const std::optional<KeptSetName> parsed = parse_kept_set_name(name);
  // A name that does not parse has no mode; objectif only fills the field.
  if (!parsed) return {WorldRestore::Outcome::not_found, LiveMode::objectif, {}};
  const LiveMode mode = parsed->mode;
  const auto failed = [mode](std::string error) {
    return WorldRestore{WorldRestore::Outcome::failed, mode, std::move(error)};
  };
  std::error_code ec;
  const fs::path kept = kept_root();
  const EntryKind kept_kind = entry_kind(kept, ec);
  if (ec) return failed(describe(ec, kept));
  if (kept_kind == EntryKind::none) return {WorldRestore::Outcome::not_found, mode, {}};
  if ((ec = world_entry_error(kept_kind))) return failed(describe(ec, kept));
  const fs::path set = kept / std::string(name);
  const EntryKind set_kind = entry_kind(set, ec);
  if (ec) return failed(describe(ec, set));
  if (set_kind == EntryKind::none) return {WorldRestore::Outcome::not_found, mode, {}};
  if ((ec = world_entry_error(set_kind))) return failed(describe(ec, set));

  // Every entry is checked before anything moves, so a refusal leaves both
  // the world in place and the set as they were.
  std::vector<std::string_view> present;
  for (std::string_view world : WORLD_DIRS) {
    const EntryKind kind = entry_kind(set / world, ec);
    if (!ec) ec = world_entry_error(kind);
    if (ec) return failed(describe(ec, set / world));
    if (kind == EntryKind::folder) present.push_back(world);
  }
  if (present.empty()) return {WorldRestore::Outcome::not_found, mode, {}};

  const fs::path root = game_server_folder(workdir_, mode);
  // The mode's folder may not exist yet, and the renames below need it as their target.
  if (entry_kind(root, ec) == EntryKind::none && !ec) fs::create_directory(root, ec);
  if (ec) return failed(describe(ec, root));
  // Clears the target names and keeps the present world, so a restore can itself be undone. It
  // calls move_aside and not keep, because keep would prune at once: the new set could push the
  // oldest one over the limit, and that may be the very set being restored.
  const WorldDeletion aside = move_aside(mode, now);
  if (aside.failed_name) return failed(*aside.failed_name + ": " + aside.error);

  for (std::string_view world : present) {
    // A failure here leaves the folders already renamed in place and the others in the set.
    if ((ec = rename_entry(set / world, root / world))) return failed(describe(ec, set / world));
  }
  // Removes the set only if it is empty. If something else lies in it the folder stays, and its
  // cached size is dropped below because the worlds have left it.
  fs::remove(set, ec);
  {
    MutexLock lock(sizes_mutex_);
    sizes_.erase(std::string(name));
  }
  // Comes after the restored set has been emptied and removed, so that it no longer takes up one
  // of the places.
  prune(mode);
  return {WorldRestore::Outcome::restored, mode, {}};
}

std::vector<KeptWorld> KeptWorlds::list() {
  std::vector<KeptWorld> worlds;
  for (const SetEntry& entry : sets_in(kept_root())) {
    std::uintmax_t size;
    {
      // The lock is held during the count as well, so two callers do not measure the same set
      // twice; the second waits and finds the result.
      MutexLock lock(sizes_mutex_);
      const auto found = sizes_.find(entry.name);
      if (found != sizes_.end()) {
        size = found->second;
      } else {
        // A set is never written once made: its size is counted once.
        size = sizes_[entry.name] = tree_size(kept_root() / entry.name);
      }
    }
    worlds.push_back({entry.name, entry.parsed.mode, entry.parsed.time, size});
  }
  return worlds;
}

}  // namespace launcher
