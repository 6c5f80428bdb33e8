#include "launcher/analytics/viewer_index.h"

#include <cstring>
#include <random>

namespace launcher::single_pass {

namespace {

std::uint64_t load(const char* bytes, std::size_t size) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, size);
  return word;
}

// The last step of MurmurHash3's 64-bit hash: every bit of the input moves
// every bit of the output, the low ones the table masks included.
std::uint64_t mixed(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return value;
}

std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  return seed;
}

}  // namespace

std::uint64_t ViewerIndex::hash_of(std::string_view name) {
  constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15ULL;
  const char* bytes = name.data();
  std::size_t size = name.size();
  std::uint64_t hash = process_seed() ^ (size * kOdd);
  for (; size > 8; bytes += 8, size -= 8) hash = (hash ^ load(bytes, 8)) * kOdd;
  // The last 1 to 8 bytes in two loads that may overlap.
  std::uint64_t last = 0;
  if (size >= 4) {
    last = load(bytes, 4) | load(bytes + size - 4, 4) << 32;
  } else if (size > 0) {
    last = static_cast<std::uint8_t>(bytes[0]) |
           std::uint64_t{static_cast<std::uint8_t>(bytes[size / 2])} << 8 |
           std::uint64_t{static_cast<std::uint8_t>(bytes[size - 1])} << 16;
  }
  return mixed(hash ^ last);
}

void ViewerName::assign(std::string_view name) {
  hash_ = ViewerIndex::hash_of(name);
  key_ = NameKey{};
  if (name.size() <= kInline) {
    key_.size = static_cast<std::uint8_t>(name.size());
    if (!name.empty()) std::memcpy(key_.bytes, name.data(), name.size());
  } else {
    key_.size = NameKey::kLong;
    long_.assign(name);
  }
}

bool ViewerIndex::holds(const Slot& slot, const ViewerName& name) const {
  if (slot.tag != tag_of(name.hash_)) return false;
  const std::uint32_t id = slot.id_plus_one - 1;
  // The keys as three words: a call of memcmp for a length the compiler
  // does not expand costs more.
  const char* key = reinterpret_cast<const char*>(&viewers_[id].key);
  const char* wanted = reinterpret_cast<const char*>(&name.key_);
  if (load(key, 8) != load(wanted, 8) || load(key + 8, 8) != load(wanted + 8, 8) ||
      load(key + 16, 8) != load(wanted + 16, 8)) {
    return false;
  }
  return name.key_.size != NameKey::kLong || names_[id] == name.long_;
}

std::uint32_t ViewerIndex::id_of(const ViewerName& name) {
  const std::size_t mask = slots_.size() - 1;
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
  for (std::uint32_t id = 0; id < viewers_.size(); ++id) {
    const std::uint64_t hash = hashes_[id];
    std::size_t i = hash & mask;
    while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = Slot{tag_of(hash), id + 1};
  }
}

}  // namespace launcher::single_pass
