// The single pass's figures of each viewer, found by name. The scan looks a
// viewer up once per event, so the index is open addressing over a small flat
// table of ids, and each viewer's figures begin with the name they are
// compared by: finding a viewer reads one slot and the lines its row adds
// to, both asked for ahead (prefetch) while other rows are read. Ids are
// dense, in order of first appearance, and stay valid as viewers are added.
//
// Belongs to one pass, on one thread.
#ifndef LAUNCHER_ANALYTICS_VIEWER_INDEX_H_
#define LAUNCHER_ANALYTICS_VIEWER_INDEX_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/sqlite_reading/large_page_allocator.h"
#include "launcher/analytics/pass_values.h"

namespace launcher::single_pass {

inline constexpr std::uint32_t kNoLive = std::numeric_limits<std::uint32_t>::max();

// A name as the index compares it: its length, then its bytes zero-padded,
// so that two compare as three words. A longer name is marked kLong and
// compared whole, where it is kept.
struct NameKey {
  static constexpr std::size_t kInline = 23;
  static constexpr std::uint8_t kLong = kInline + 1;

  std::uint8_t size = 0;
  char bytes[kInline] = {};
};
static_assert(sizeof(NameKey) == 24);

// A viewer's name held for a lookup after its row is gone, with its hash.
// A name of kInline bytes or fewer is read and hashed as words, without a
// call.
class ViewerName {
 public:
  static constexpr std::size_t kInline = NameKey::kInline;

  ViewerName() = default;
  explicit ViewerName(std::string_view name) { assign(name); }

  void assign(std::string_view name);
  std::uint64_t hash() const { return hash_; }
  // The bytes as the index compares them; a long name's are kLong alone.
  const NameKey& key() const { return key_; }
  std::string_view view() const {
    return key_.size <= kInline ? std::string_view(key_.bytes, key_.size) : std::string_view(long_);
  }

 private:
  friend class ViewerIndex;

  static std::uint64_t word(const char* bytes, std::size_t size = 8) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, size);
    return value;
  }
  // The last step of MurmurHash3's 64-bit hash: every bit of the input
  // moves every bit of the output, the low ones the table masks included.
  static std::uint64_t mixed(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
  }
  void assign_long(std::string_view name);

  // Drawn once per process: names that collide by design cannot be chosen
  // ahead of a report.
  static const std::uint64_t seed_;
  static constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15ULL;

  std::uint64_t hash_ = 0;
  NameKey key_;
  std::string long_;
};

// What the scan adds to a viewer on each of its rows, after the index's own
// key of the name: one cache line, in which a lookup compares the name and
// the row then adds to the figures. The name itself is ViewerIndex::name.
struct alignas(64) Viewer {
  NameKey key;  // the index's

  // The live of this viewer's latest row with one (an index of the pass's
  // lives): rows of one live follow each other, so the scan notes the
  // viewer in a live when this changes only.
  std::uint32_t live = kNoLive;
  bool liked = false;
  bool gave = false;
  // Whether the viewer has a gift row in `live` (its coins there are in
  // ViewerGifts::live_coins).
  bool gave_in_live = false;
  std::int64_t comments = 0;
  Sum likes;
};
static_assert(sizeof(Viewer) == 64);

// What a viewer gave: added to on gift rows only, so kept out of the line
// every row adds to.
struct ViewerGifts {
  Sum coins;
  // In the viewer's `live`.
  Sum live_coins;
};

class ViewerIndex {
 public:
  // The id of the viewer of this name, added with empty figures when new.
  // Most names are found in the first slot they hash to: inline.
  std::uint32_t id_of(const ViewerName& name) {
    const Slot& slot = slots_[name.hash_ & (slots_.size() - 1)];
    if (slot.id_plus_one != 0 && holds(slot, name)) return slot.id_plus_one - 1;
    return find_or_add(name);
  }
  std::uint32_t id_of(std::string_view name) { return id_of(ViewerName(name)); }

  // Asks the processor for the slot where this name is looked up first.
  void prefetch(const ViewerName& name) const {
    __builtin_prefetch(&slots_[name.hash() & (slots_.size() - 1)]);
  }
  // Then, once that slot is at hand, for the figures of the viewer it most
  // likely names, ahead of id_of.
  void prefetch_viewer(const ViewerName& name) const {
    const Slot& slot = slots_[name.hash() & (slots_.size() - 1)];
    if (slot.id_plus_one != 0) __builtin_prefetch(&viewers_[slot.id_plus_one - 1]);
  }

  // For a row that will add to what this viewer gave.
  void prefetch_gifts(std::uint32_t id) const { __builtin_prefetch(&gifts_[id]); }

  Viewer& operator[](std::uint32_t id) { return viewers_[id]; }
  const Viewer& operator[](std::uint32_t id) const { return viewers_[id]; }
  ViewerGifts& gifts(std::uint32_t id) { return gifts_[id]; }
  const ViewerGifts& gifts(std::uint32_t id) const { return gifts_[id]; }

  const std::string& name(std::uint32_t id) const { return names_[id]; }
  // The name of viewer `id` as a lookup takes it, without hashing it again.
  void name_of(std::uint32_t id, ViewerName& name) const;
  // Every viewer, in order of id.
  const std::vector<Viewer, LargePageAllocator<Viewer>>& all() const { return viewers_; }
  std::size_t size() const { return viewers_.size(); }

 private:
  // Eight bytes, so that the table of a year's viewers stays in the
  // processor's nearer caches: part of the hash, and the id.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t id_plus_one = 0;  // 0: empty
  };
  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  bool holds(const Slot& slot, const ViewerName& name) const {
    if (slot.tag != tag_of(name.hash_)) return false;
    const std::uint32_t id = slot.id_plus_one - 1;
    // The keys as three words: a call of memcmp for a length the compiler
    // does not expand costs more.
    const char* key = reinterpret_cast<const char*>(&viewers_[id].key);
    const char* wanted = reinterpret_cast<const char*>(&name.key_);
    if (ViewerName::word(key) != ViewerName::word(wanted) ||
        ViewerName::word(key + 8) != ViewerName::word(wanted + 8) ||
        ViewerName::word(key + 16) != ViewerName::word(wanted + 16)) {
      return false;
    }
    return name.key_.size != NameKey::kLong || names_[id] == name.long_;
  }
  std::uint32_t find_or_add(const ViewerName& name);
  // Doubles the table, keeping it at most half full.
  void grow();

  std::vector<Viewer, LargePageAllocator<Viewer>> viewers_;
  std::vector<ViewerGifts> gifts_;
  std::vector<std::string> names_;
  // Each viewer's hash, for growing the slots.
  std::vector<std::uint64_t> hashes_;
  std::vector<Slot, LargePageAllocator<Slot>> slots_ =
      std::vector<Slot, LargePageAllocator<Slot>>(4096);
};

inline void ViewerName::assign(std::string_view name) {
  static_assert(std::endian::native == std::endian::little);
  const char* bytes = name.data();
  const std::size_t size = name.size();
  if (size > kInline) return assign_long(name);
  // The bytes zero-padded, as three words: whole words where the name
  // holds them, then its last word loaded where it ends and shifted down.
  std::uint64_t first = 0, second = 0, third = 0;
  if (size >= 16) {
    first = word(bytes);
    second = word(bytes + 8);
    if (size > 16) third = word(bytes + size - 8) >> (8 * (24 - size));
  } else if (size >= 8) {
    first = word(bytes);
    if (size > 8) second = word(bytes + size - 8) >> (8 * (16 - size));
  } else if (size >= 4) {
    first = word(bytes, 4) | (word(bytes + size - 4, 4) >> (8 * (8 - size))) << 32;
  } else if (size > 0) {
    const auto byte = [bytes](std::size_t at) {
      return std::uint64_t{static_cast<std::uint8_t>(bytes[at])} << (8 * at);
    };
    first = byte(0) | (size > 1 ? byte(1) : 0) | (size > 2 ? byte(2) : 0);
  }
  // The key: the size, then the bytes.
  const std::uint64_t key[3] = {size | first << 8, first >> 56 | second << 8,
                                second >> 56 | third << 8};
  std::memcpy(&key_, key, sizeof key);
  hash_ = mixed((((seed_ ^ key[0]) * kOdd ^ key[1]) * kOdd) ^ key[2]);
}

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_VIEWER_INDEX_H_
