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

// A viewer's name held for a lookup after its row is gone, with its hash.
// A short name is kept inline and zero-padded, as the index keeps it, so
// that the two compare in fixed-size pieces.
class ViewerName {
 public:
  static constexpr std::size_t kInline = 19;
  static constexpr std::uint8_t kLong = kInline + 1;

  ViewerName() = default;
  explicit ViewerName(std::string_view name) { assign(name); }

  void assign(std::string_view name);
  std::uint64_t hash() const { return hash_; }
  std::string_view view() const {
    return size_ <= kInline ? std::string_view(bytes_, size_) : std::string_view(long_);
  }

 private:
  friend class ViewerIndex;

  std::uint64_t hash_ = 0;
  std::uint8_t size_ = 0;  // kLong: the name is in long_
  char bytes_[kInline] = {};
  std::string long_;
};

// What the scan adds to a viewer on each of its rows, after the index's own
// copy of the name: a lookup compares the name in the same memory lines the
// row then adds to. The name itself is ViewerIndex::name.
struct alignas(64) Viewer {
  // The index's (ViewerIndex only): the name's hash, and its bytes as
  // ViewerName keeps them.
  struct Key {
    std::uint64_t hash = 0;
    std::uint8_t size = 0;
    char bytes[ViewerName::kInline] = {};
  } key;

  bool liked = false;
  bool gave = false;
  // Whether the viewer has a gift row in `live`, and its coins there.
  bool gave_in_live = false;
  // The live of this viewer's latest row with one (an index of the pass's
  // lives): rows of one live follow each other, so the scan notes the
  // viewer in a live when this changes only.
  std::uint32_t live = kNoLive;
  std::int64_t comments = 0;
  Sum likes;
  Sum coins;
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

  Viewer& operator[](std::uint32_t id) { return viewers_[id]; }
  const Viewer& operator[](std::uint32_t id) const { return viewers_[id]; }

  const std::string& name(std::uint32_t id) const { return names_[id]; }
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
  std::vector<std::string> names_;
  std::vector<Slot, LargePageAllocator<Slot>> slots_ =
      std::vector<Slot, LargePageAllocator<Slot>>(4096);
};

}  // namespace launcher::single_pass

#endif  // LAUNCHER_ANALYTICS_VIEWER_INDEX_H_
