/*
 * Does the index work left out of the header's inline path: hashing names over 23 bytes, probing
 * beyond the first slot, adding viewers and doubling the table. viewers_, gifts_, names_ and
 * hashes_ gain one entry together, so an id indexes them all.
 */
#include "launcher/analytics/viewer_index.h"

#include <cstring>
#include <random>

namespace launcher::single_pass {

namespace {

std::uint64_t drawn_seed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device();
}

}  // namespace

const std::uint64_t ViewerName::seed_ = drawn_seed();

void ViewerName::assign_long(std::string_view name) {
  const char* bytes = name.data();
  std::size_t size = name.size();
  std::uint64_t hash = seed_ ^ (size * kOdd);
  // Stops with 1 to 8 bytes left: a 25-byte name takes three rounds, and the final load rereads 7
  // bytes.
  for (; size > 8; bytes += 8, size -= 8) hash = (hash ^ word(bytes)) * kOdd;
  // The last 1 to 8 bytes, in one load that may overlap the ones before.
  hash_ = mixed(hash ^ word(bytes + size - 8));
  // Clears an earlier short name's bytes, which would make equal long names compare unequal.
  key_ = NameKey{};
  key_.size = NameKey::kLong;
  long_.assign(name);
}

std::uint32_t ViewerIndex::find_or_add(const ViewerName& name) {
  const std::size_t mask = slots_.size() - 1;
  // Ends because at least half the slots are empty.
  for (std::size_t i = name.hash_ & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.id_plus_one == 0) {
      const auto id = static_cast<std::uint32_t>(viewers_.size());
      viewers_.emplace_back().key = name.key_;
      gifts_.emplace_back();
      names_.emplace_back(name.view());
      hashes_.push_back(name.hash_);
      slot.tag = tag_of(name.hash_);
      slot.id_plus_one = id + 1;
      // From 4096 slots, the 2049th viewer triggers doubling; slot dangles afterwards.
      if (viewers_.size() * 2 > slots_.size()) grow();
      return id;
    }
    if (holds(slot, name)) return slot.id_plus_one - 1;
  }
}

void ViewerIndex::name_of(std::uint32_t id, ViewerName& name) const {
  name.hash_ = hashes_[id];
  name.key_ = viewers_[id].key;
  if (name.key_.size == NameKey::kLong) name.long_ = names_[id];
}

void ViewerIndex::grow() {
  slots_ = std::vector<Slot, LargePageAllocator<Slot>>(slots_.size() * 2);
  const std::size_t mask = slots_.size() - 1;
  // Names are already distinct, so only a free slot is sought.
  for (std::uint32_t id = 0; id < viewers_.size(); ++id) {
    const std::uint64_t hash = hashes_[id];
    std::size_t i = hash & mask;
    while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = Slot{tag_of(hash), id + 1};
  }
}

}  // namespace launcher::single_pass
