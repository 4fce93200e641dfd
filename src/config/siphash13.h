// SipHash with a chosen number of compression and finalisation rounds, in its
// 64-bit and 128-bit forms. The embedded assets' perfect-hash maps use
// SipHash-1-3 (one compression round, three finalisation rounds), 128-bit.
#pragma once

#include <cstdint>
#include <span>

namespace vantmoor::config {

struct SipHash128 {
  std::uint64_t first = 0;   // the low word of the 128-bit output
  std::uint64_t second = 0;  // the high word
  bool operator==(const SipHash128&) const = default;
};

// Instantiated for <1, 3> and <2, 4>.
template <int CompressionRounds, int FinalizationRounds>
std::uint64_t siphash_64(std::uint64_t key0, std::uint64_t key1,
                         std::span<const std::uint8_t> data);
template <int CompressionRounds, int FinalizationRounds>
SipHash128 siphash_128(std::uint64_t key0, std::uint64_t key1, std::span<const std::uint8_t> data);

inline SipHash128 siphash13_128(std::uint64_t key0, std::uint64_t key1,
                                std::span<const std::uint8_t> data) {
  return siphash_128<1, 3>(key0, key1, data);
}

}  // namespace vantmoor::config
