/*
 * Checks the one-shot SHA-256 function against fixed digests, then the incremental class against
 * the one-shot result.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace vantmoor::platform {
namespace {

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.update("a");
  // An empty piece between two others must not change the digest.
  pieces.update("");
  pieces.update("bc");
  EXPECT_EQ(to_hex(pieces.finish()), sha256_hex("abc"));
}

}  // namespace
}  // namespace vantmoor::platform
