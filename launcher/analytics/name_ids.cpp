/*
 * Gives each distinct name a number, counting up from 0, and finds it again through an
 * open-addressed hash table. The names' bytes lie end to end in bytes_, while ends_, keys_ and
 * hashes_ are indexed by id. Slots store the id plus one, so 0 marks a free slot.
 */
#include "launcher/analytics/name_ids.h"

#include <algorithm>
#include <cstring>

namespace launcher {

namespace {

// The most names reserve() makes slots for.
constexpr std::size_t kSlotsAheadFor = std::size_t{1} << 16;

std::uint64_t word(const single_pass::NameKey& key, std::size_t at) {
  std::uint64_t value = 0;
  std::memcpy(&value, reinterpret_cast<const char*>(&key) + at, sizeof value);
  return value;
}

}  // namespace

bool NameIds::holds(std::uint32_t id, const Name& name) const {
  // The keys as three words: a call of memcmp for each row costs more.
  const single_pass::NameKey& key = keys_[id];
  if (word(key, 0) != word(name.key(), 0) || word(key, 8) != word(name.key(), 8) ||
      word(key, 16) != word(name.key(), 16)) {
    return false;
  }
  // Equal keys settle it unless the size is kLong; then the full bytes are compared.
  return key.size != single_pass::NameKey::kLong || this->name(id) == name.view();
}

std::uint32_t NameIds::id_of(const Name& name) {
  const std::uint64_t hash = name.hash();
  const std::uint32_t tag = tag_of(hash);
  // Masking replaces a modulo, so the slot count has to be a power of two; growth by doubling
  // keeps it one.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot slot = slots_[at];
    // Reached for each new name, as at least half the slots stay free.
    if (slot.id_plus_one == 0) break;
    if (slot.tag == tag && holds(slot.id_plus_one - 1, name)) return slot.id_plus_one - 1;
  }
  const auto id = static_cast<std::uint32_t>(ends_.size());
  const std::string_view bytes = name.view();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  ends_.push_back(bytes_.size());
  keys_.push_back(name.key());
  hashes_.push_back(hash);
  // With 8 slots the fifth name makes 10 > 8 and doubles them. Its hash is already stored, so
  // grow() places it too.
  if (2 * ends_.size() > slots_.size()) {
    grow();
  } else {
    place(hash, id);
  }
  return id;
}

void NameIds::reserve(std::size_t names) {
  bytes_.reserve(16 * names);
  ends_.reserve(names);
  keys_.reserve(names);
  hashes_.reserve(names);
  // Slots are written when made: made ahead for a bounded number of names,
  // which spares a large live's growing from small.
  std::size_t slots = slots_.size();
  while (slots < 2 * std::min<std::size_t>(names, kSlotsAheadFor)) slots *= 2;
  if (slots > slots_.size()) {
    // assign() wipes the table, so each known id is placed again from its stored hash.
    slots_.assign(slots, Slot{});
    for (std::uint32_t id = 0; id < hashes_.size(); ++id) place(hashes_[id], id);
  }
}

// Expects a name not yet in the table and a free slot; without one the probe would not end.
void NameIds::place(std::uint64_t hash, std::uint32_t id) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].id_plus_one != 0) at = (at + 1) & mask;
  slots_[at] = Slot{tag_of(hash), id + 1};
}

void NameIds::grow() {
  slots_.assign(2 * slots_.size(), Slot{});
  for (std::uint32_t id = 0; id < hashes_.size(); ++id) place(hashes_[id], id);
}

}  // namespace launcher
