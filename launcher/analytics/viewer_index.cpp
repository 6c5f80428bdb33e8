#include "launcher/analytics/viewer_index.h"

#include <cstring>
#include <functional>

namespace launcher::single_pass {

std::size_t ViewerIndex::hash_of(std::string_view name) {
  return std::hash<std::string_view>{}(name);
}

bool ViewerIndex::holds(const Slot& slot, std::string_view name) const {
  if (slot.size <= kInlineName) {
    return slot.size == name.size() &&
           (name.empty() || std::memcmp(slot.bytes, name.data(), name.size()) == 0);
  }
  return names_[slot.id_plus_one - 1] == name;
}

std::uint32_t ViewerIndex::id_of(std::string_view name, std::size_t hash) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.id_plus_one == 0) {
      const auto id = static_cast<std::uint32_t>(viewers_.size());
      viewers_.emplace_back();
      names_.emplace_back(name);
      slot.hash = hash;
      slot.id_plus_one = id + 1;
      if (name.size() <= kInlineName) {
        slot.size = static_cast<std::uint8_t>(name.size());
        if (!name.empty()) std::memcpy(slot.bytes, name.data(), name.size());
      } else {
        slot.size = kInlineName + 1;
      }
      if (viewers_.size() * 2 > slots_.size()) grow();
      return id;
    }
    if (slot.hash == hash && holds(slot, name)) return slot.id_plus_one - 1;
  }
}

void ViewerIndex::grow() {
  std::vector<Slot, LargePageAllocator<Slot>> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id_plus_one == 0) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace launcher::single_pass
