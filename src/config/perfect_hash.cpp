/*
 * Hashes a key once into three words: one picks a displacement pair, and the other two combine
 * with that pair into a slot. Tables must be built with these same functions, or lookups land in
 * other slots.
 */
#include "config/perfect_hash.h"

namespace vantmoor::config {

KeyHashes hash_key(std::string_view key, std::uint64_t map_key) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  const SipHash128 h = siphash13_128(0, map_key, bytes);
  return KeyHashes{static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
                   static_cast<std::uint32_t>(h.second)};
}

std::uint32_t displaced_slot(const KeyHashes& hashes, Displacement displacement,
                             std::uint32_t entry_count) {
  // With f1 = 10, f2 = 4, the pair (2, 3) and 7 entries, this gives 3 + 20 + 4 = 27, so slot 6.
  const std::uint32_t mixed = displacement.second + hashes.f1 * displacement.first + hashes.f2;
  return mixed % entry_count;
}

std::optional<std::uint32_t> perfect_hash_slot(std::string_view key, std::uint64_t map_key,
                                               std::span<const Displacement> displacements,
                                               std::uint32_t entry_count) {
  if (displacements.empty() || entry_count == 0)
    return std::nullopt;
  const KeyHashes hashes = hash_key(key, map_key);
  const Displacement d = displacements[hashes.g % displacements.size()];
  return displaced_slot(hashes, d, entry_count);
}

}  // namespace vantmoor::config
