// Finds the parameters of a perfect-hash map for a set of keys; used by the
// build-time generator of the embedded page table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/perfect_hash.h"

namespace vantmoor::config {

struct PerfectHashParameters {
  std::uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_owner;  // for each slot, the index of the key placed there
};

// Hash, displace and compress: buckets of about five keys, the fullest placed
// first, each trying displacements until all its keys find free slots of
// their own; a bucket that finds none makes the search start over with the
// next map key (0, 1, 2, ...), so the result is the same on every build.
// Absent when the keys are not distinct or no parameters are found.
std::optional<PerfectHashParameters> find_perfect_hash(const std::vector<std::string>& keys);

}  // namespace vantmoor::config
