#include "config/perfect_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/perfect_hash_builder.h"
#include "config/siphash13.h"

namespace vantmoor::config {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// SipHash-1-3 in its 64-bit form with the zero key, as CPython's bytes hash
// computes it with PYTHONHASHSEED=0 (an independent implementation); the
// lengths cover an empty tail, a partial word, one whole word and more.
TEST(SipHash, OneThreeMatchesAnIndependentImplementation) {
  struct Case {
    std::string_view input;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"a", 0x407448d2b89b1813ULL},           {"abc", 0xc03bc3a0042630f2ULL},
      {"abcdefg", 0x6db12aae9070f506ULL},     {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"abcdefghi", 0xf89b34a3d11eb6e5ULL},   {"0123456789abcdef", 0x1d42b30f7e060c24ULL},
      {"/index.html", 0x400c586a6e2df20aULL},
  };
  for (const Case& c : cases)
    EXPECT_EQ((siphash_64<1, 3>(0, 0, bytes_of(c.input))), c.expected) << c.input;
}

// The reference vectors of SipHash-2-4 (key 00 01 .. 0f) check the key
// schedule and, for the 128-bit form, the second output word's finalisation
// that the perfect-hash maps rely on.
TEST(SipHash, TwoFourReferenceVectors) {
  const std::uint64_t key0 = 0x0706050403020100ULL;
  const std::uint64_t key1 = 0x0f0e0d0c0b0a0908ULL;
  const std::uint8_t one_zero[] = {0};
  EXPECT_EQ((siphash_64<2, 4>(key0, key1, {})), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ((siphash_64<2, 4>(key0, key1, one_zero)), 0x74f839c593dc67fdULL);
  EXPECT_EQ((siphash_128<2, 4>(key0, key1, {})),
            (SipHash128{0xe6a825ba047f81a3ULL, 0x930255c71472f66dULL}));
}

TEST(PerfectHash, SlotUsesTheHashWordsAsTheMapRuleSays) {
  const std::uint64_t map_key = 0x1234;
  const SipHash128 h = siphash13_128(0, map_key, bytes_of("/index.html"));
  const KeyHashes words = hash_key("/index.html", map_key);
  EXPECT_EQ(words.g, static_cast<std::uint32_t>(h.first >> 32));
  EXPECT_EQ(words.f1, static_cast<std::uint32_t>(h.first));
  EXPECT_EQ(words.f2, static_cast<std::uint32_t>(h.second));

  const Displacement pairs[] = {{7, 3}, {2, 9}};
  const Displacement chosen = pairs[words.g % 2];
  const std::uint32_t wrapped = chosen.second + words.f1 * chosen.first + words.f2;
  EXPECT_EQ(perfect_hash_slot("/index.html", map_key, pairs, 11), wrapped % 11);
  EXPECT_FALSE(perfect_hash_slot("/index.html", map_key, {}, 11));
  EXPECT_FALSE(perfect_hash_slot("/index.html", map_key, pairs, 0));
}

TEST(PerfectHash, BuilderGivesEveryKeyASlotOfItsOwn) {
  for (std::size_t count : {1u, 2u, 5u, 6u, 37u, 500u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i)
      keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    const auto found = find_perfect_hash(keys);
    ASSERT_TRUE(found) << count;
    ASSERT_EQ(found->slot_owner.size(), count);
    std::set<std::size_t> owners(found->slot_owner.begin(), found->slot_owner.end());
    EXPECT_EQ(owners.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const auto slot = perfect_hash_slot(keys[i], found->key, found->displacements,
                                          static_cast<std::uint32_t>(count));
      ASSERT_TRUE(slot);
      EXPECT_EQ(found->slot_owner[*slot], i) << keys[i];
    }
  }
  EXPECT_FALSE(find_perfect_hash({"/a", "/b", "/a"}));
}

}  // namespace
}  // namespace vantmoor::config
