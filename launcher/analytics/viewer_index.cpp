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
  if (name.size() <= kInline) {
    size_ = static_cast<std::uint8_t>(name.size());
    std::memset(bytes_, 0, kInline);
    if (!name.empty()) std::memcpy(bytes_, name.data(), name.size());
  } else {
    size_ = kLong;
    long_.assign(name);
  }
}

bool ViewerIndex::holds(const Slot& slot, const ViewerName& name) const {
  if (slot.tag != tag_of(name.hash_)) return false;
  const std::uint32_t id = slot.id_plus_one - 1;
  const Viewer::Key& key = viewers_[id].key;
  if (key.hash != name.hash_ || key.size != name.size_) return false;
  if (name.size_ == ViewerName::kLong) return names_[id] == name.long_;
  // The 19 padded bytes as three words, the last two overlapping: a call of
  // memcmp for a length the compiler does not expand costs more.
  static_assert(ViewerName::kInline > 16 && ViewerName::kInline <= 24);
  constexpr std::size_t kLast = ViewerName::kInline - 8;
  return load(key.bytes, 8) == load(name.bytes_, 8) &&
         load(key.bytes + 8, 8) == load(name.bytes_ + 8, 8) &&
         load(key.bytes + kLast, 8) == load(name.bytes_ + kLast, 8);
}

std::uint32_t ViewerIndex::id_of(const ViewerName& name) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = name.hash_ & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.id_plus_one == 0) {
      const auto id = static_cast<std::uint32_t>(viewers_.size());
      Viewer& viewer = viewers_.emplace_back();
      viewer.key.hash = name.hash_;
      viewer.key.size = name.size_;
      std::memcpy(viewer.key.bytes, name.bytes_, ViewerName::kInline);
      names_.emplace_back(name.view());
      slot.tag = tag_of(name.hash_);
      slot.id_plus_one = id + 1;
      if (viewers_.size() * 2 > slots_.size()) grow();
      return id;
    }
    if (holds(slot, name)) return slot.id_plus_one - 1;
  }
}

void ViewerIndex::grow() {
  slots_ = std::vector<Slot, LargePageAllocator<Slot>>(slots_.size() * 2);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t id = 0; id < viewers_.size(); ++id) {
    const std::uint64_t hash = viewers_[id].key.hash;
    std::size_t i = hash & mask;
    while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = Slot{tag_of(hash), id + 1};
  }
}

}  // namespace launcher::single_pass
