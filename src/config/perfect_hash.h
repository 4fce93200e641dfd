// Static perfect-hash maps (hash, displace and compress): a 64-bit key and a
// list of displacement pairs under which every key of the map lands in a slot
// of its own. The build-time table generator searches for the parameters; the
// launcher only looks keys up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "config/siphash13.h"

namespace vantmoor::config {

using Displacement = std::pair<std::uint32_t, std::uint32_t>;

// The three 32-bit words a key's SipHash-1-3 yields under the map's key.
struct KeyHashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

KeyHashes hash_key(std::string_view key, std::uint64_t map_key);

// (d2 + f1 * d1 + f2) modulo `entry_count`, in wrapping 32-bit arithmetic.
std::uint32_t displaced_slot(const KeyHashes& hashes, Displacement displacement,
                             std::uint32_t entry_count);

// The slot a key would occupy, or absent when the map has no displacements
// or no entries. The caller still compares the key stored in that slot.
std::optional<std::uint32_t> perfect_hash_slot(std::string_view key, std::uint64_t map_key,
                                               std::span<const Displacement> displacements,
                                               std::uint32_t entry_count);

}  // namespace vantmoor::config
