// Dense ids of names, in order of first appearance, with each name kept:
// the live card's viewers. Open addressing over 8-byte slots, then each
// name's key (compared as three words) and hash, and the names one after
// the other in a single buffer: about 60 bytes a name, where the report's
// ViewerIndex keeps a viewer's figures beside it, so a refresh that meets a
// hundred thousand names touches little new memory. Hashed with
// ViewerName's hash, drawn per process, so names chosen to collide cannot
// be prepared.
//
// One thread at a time.
#ifndef LAUNCHER_ANALYTICS_NAME_IDS_H_
#define LAUNCHER_ANALYTICS_NAME_IDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/analytics/viewer_index.h"
#include "launcher/sqlite_reading/large_page_allocator.h"

namespace launcher {

class NameIds {
 public:
  using Name = single_pass::ViewerName;

  // The id of this name, the next one when it is new.
  std::uint32_t id_of(const Name& name);
  std::uint32_t id_of(std::string_view name) { return id_of(Name(name)); }

  // Asks the processor for the slot where the name is looked up first.
  void prefetch(const Name& name) const {
    __builtin_prefetch(&slots_[name.hash() & (slots_.size() - 1)]);
  }

  // Then, once that slot is at hand, for the key of the name it most
  // likely holds, ahead of id_of.
  void prefetch_key(const Name& name) const {
    const Slot& slot = slots_[name.hash() & (slots_.size() - 1)];
    if (slot.id_plus_one != 0) __builtin_prefetch(&keys_[slot.id_plus_one - 1]);
  }

  std::string_view name(std::uint32_t id) const {
    const std::size_t start = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(bytes_.data() + start, ends_[id] - start);
  }
  std::size_t size() const { return ends_.size(); }

  // Room for this many names, their bytes counted at 16 each, and slots for
  // up to 65,536 of them.
  void reserve(std::size_t names);

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t id_plus_one = 0;  // 0: empty
  };
  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  bool holds(std::uint32_t id, const Name& name) const;
  void place(std::uint64_t hash, std::uint32_t id);
  // Doubles the slots, keeping them at most half full.
  void grow();

  // On large pages where they are large: a first refresh then meets a
  // handful of page faults where it would meet thousands.
  template <typename T>
  using Table = std::vector<T, LargePageAllocator<T>>;

  Table<Slot> slots_ = Table<Slot>(1024);
  Table<char> bytes_;
  Table<std::size_t> ends_;  // where each name ends in bytes_
  Table<single_pass::NameKey> keys_;
  Table<std::uint64_t> hashes_;
};

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_NAME_IDS_H_
