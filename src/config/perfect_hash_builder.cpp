/*
 * Searches by trial for a map key and one displacement pair per bucket that give every key its own
 * slot. Each map key is tried from a fresh start, and the hashing and slot formula are those of
 * the lookup, so the result can be used there unchanged.
 */
#include "config/perfect_hash_builder.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace vantmoor::config {
namespace {

constexpr std::uint32_t KEYS_PER_BUCKET = 5;
constexpr std::uint64_t MAP_KEYS_TO_TRY = 100'000;
constexpr std::size_t FREE = SIZE_MAX;

// Places every bucket under `map_key`, or fails when one bucket finds no room.
std::optional<PerfectHashParameters> try_map_key(const std::vector<std::string>& keys,
                                                 std::uint64_t map_key) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  // Rounds up, so 11 keys give (11 + 4) / 5 = 3 buckets and one key still gets a bucket.
  const std::uint32_t bucket_count = (n + KEYS_PER_BUCKET - 1) / KEYS_PER_BUCKET;
  std::vector<KeyHashes> hashes;
  hashes.reserve(n);
  for (const std::string& key : keys)
    hashes.push_back(hash_key(key, map_key));
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < keys.size(); ++i)
    buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::uint32_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0u);
  // Large buckets are hardest to fit and go first while most slots are free. The stable sort keeps
  // equal sizes in index order, so the outcome is repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  PerfectHashParameters result{map_key, std::vector<Displacement>(bucket_count, {0, 0}),
                               std::vector<std::size_t>(n, FREE)};
  std::vector<std::uint32_t> slots;
  for (std::uint32_t bucket : order) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        slots.clear();
        for (std::size_t i : buckets[bucket]) {
          const std::uint32_t slot = displaced_slot(hashes[i], {d1, d2}, n);
          if (result.slot_owner[slot] != FREE ||
              std::find(slots.begin(), slots.end(), slot) != slots.end())
            break;
          slots.push_back(slot);
        }
        // A collision cuts `slots` short, which marks this pair as failed before any owner is
        // written. An empty bucket passes at once with (0, 0).
        if (slots.size() != buckets[bucket].size())
          continue;
        for (std::size_t j = 0; j < slots.size(); ++j)
          result.slot_owner[slots[j]] = buckets[bucket][j];
        result.displacements[bucket] = {d1, d2};
        placed = true;
      }
    }
    if (!placed)
      return std::nullopt;
  }
  return result;
}

}  // namespace

std::optional<PerfectHashParameters> find_perfect_hash(const std::vector<std::string>& keys) {
  // Equal keys hash alike under every map key and would always collide, so the search could only
  // fail.
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size())
    return std::nullopt;
  // Also keeps the modulo by the bucket count away from zero.
  if (keys.empty())
    return PerfectHashParameters{};
  for (std::uint64_t map_key = 0; map_key < MAP_KEYS_TO_TRY; ++map_key) {
    if (auto found = try_map_key(keys, map_key))
      return found;
  }
  return std::nullopt;
}

}  // namespace vantmoor::config
