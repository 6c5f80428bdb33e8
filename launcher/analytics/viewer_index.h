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

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/analytics/large_page_allocator.h"
#include "launcher/analytics/report_values.h"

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
class ViewerName {
 public:
  static constexpr std::size_t kInline = NameKey::kInline;

  ViewerName() = default;
  explicit ViewerName(std::string_view name) { assign(name); }

  void assign(std::string_view name);
  std::uint64_t hash() const { return hash_; }
  std::string_view view() const {
    return key_.size <= kInline ? std::string_view(key_.bytes, key_.size) : std::string_view(long_);
  }

 private:
  friend class ViewerIndex;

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
  // Seeded once per process: names that collide by design cannot be chosen
  // ahead of a report.
  static std::uint64_t hash_of(std::string_view name);

  // The id of the viewer of this name, added with empty figures when new.
  std::uint32_t id_of(const ViewerName& name);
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

  bool holds(const Slot& slot, const ViewerName& name) const;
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

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_VIEWER_INDEX_H_
