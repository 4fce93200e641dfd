/*
 * Computes keyed SipHash digests of a byte span. Both output widths share one absorb step, which
 * mixes the keys and the message into a four-word state; each then changes a state word, runs the
 * finalisation rounds and folds the four words by XOR. The wide form also marks the state before
 * absorbing, so its first word is not simply the 64-bit hash of the same input.
 */
#include "config/siphash13.h"

#include <bit>
#include <cstddef>

namespace vantmoor::config {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void rounds(int count) {
    for (int i = 0; i < count; ++i)
      round();
  }

  std::uint64_t folded() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Assembling the word by shifts makes it little-endian on every host and needs no alignment.
// `count` must not exceed 8; bytes 01 02 give 0x0201, and a count of 0 gives 0.
std::uint64_t read_le64(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i)
    word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return word;
}

// Initialises the state and absorbs the whole message, the last word carrying
// the message length in its top byte.
SipState absorb(std::uint64_t key0, std::uint64_t key1, std::span<const std::uint8_t> data,
                bool wide, int compression_rounds) {
  SipState s{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL,
             key0 ^ 0x6c7967656e657261ULL, key1 ^ 0x7465646279746573ULL};
  if (wide)
    s.v1 ^= 0xee;
  const std::size_t whole = data.size() - data.size() % 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    const std::uint64_t m = read_le64(data.data() + at, 8);
    s.v3 ^= m;
    s.rounds(compression_rounds);
    s.v0 ^= m;
  }
  // At most 7 bytes remain, so the top byte is free for the length, of which the shift keeps the
  // low 8 bits: 10 bytes leave a 2-byte tail under 0x0a. An empty message still absorbs this one
  // word.
  const std::uint64_t last = read_le64(data.data() + whole, data.size() - whole) |
                             (static_cast<std::uint64_t>(data.size()) << 56);
  s.v3 ^= last;
  s.rounds(compression_rounds);
  s.v0 ^= last;
  return s;
}

}  // namespace

template <int CompressionRounds, int FinalizationRounds>
std::uint64_t siphash_64(std::uint64_t key0, std::uint64_t key1,
                         std::span<const std::uint8_t> data) {
  SipState s = absorb(key0, key1, data, false, CompressionRounds);
  s.v2 ^= 0xff;
  s.rounds(FinalizationRounds);
  return s.folded();
}

template <int CompressionRounds, int FinalizationRounds>
SipHash128 siphash_128(std::uint64_t key0, std::uint64_t key1, std::span<const std::uint8_t> data) {
  SipState s = absorb(key0, key1, data, true, CompressionRounds);
  s.v2 ^= 0xee;
  s.rounds(FinalizationRounds);
  SipHash128 out;
  out.first = s.folded();
  // The second word continues from the state behind the first, so the first must be folded out
  // before this change.
  s.v1 ^= 0xdd;
  s.rounds(FinalizationRounds);
  out.second = s.folded();
  return out;
}

// The template bodies are in this source file, so another pair of round counts needs its own
// instantiation here to link.
template std::uint64_t siphash_64<1, 3>(std::uint64_t, std::uint64_t,
                                        std::span<const std::uint8_t>);
template std::uint64_t siphash_64<2, 4>(std::uint64_t, std::uint64_t,
                                        std::span<const std::uint8_t>);
template SipHash128 siphash_128<1, 3>(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>);
template SipHash128 siphash_128<2, 4>(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>);

}  // namespace vantmoor::config
