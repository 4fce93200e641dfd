/*
 * Checks the order of versions and the strictness of the parser, with one helper turning text into
 * a version for both tests.
 */
#include "common/semantic_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantmoor {
namespace {

SemanticVersion version(std::string_view text) {
  auto read = parse_version(text);
  EXPECT_TRUE(read) << text;
  // EXPECT_TRUE does not end the test, so an unreadable text yields a default version instead of
  // dereferencing an empty result.
  return read ? *read : SemanticVersion{};
}

TEST(SemanticVersion, PrecedenceFollowsTheRanking) {
  // Numeric identifiers compare as numbers (2 before 10) and rank below words, a longer identifier
  // list follows its own prefix, and the plain release follows its pre-releases. The last entry
  // starts with 2^64 - 1.
  const std::vector<std::string> ascending = {
      "0.2.7",
      "0.2.8-1",
      "0.2.8-2",
      "0.2.8-10",
      "0.2.8-alpha",
      "0.2.8-alpha.1",
      "0.2.8-alpha.beta",
      "0.2.8-beta.2",
      "0.2.8-beta.11",
      "0.2.8-rc.1",
      "0.2.8",
      "0.2.10",
      "0.10.0",
      "1.0.0",
      "10.0.0",
      "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(compare_precedence(version(ascending[i]), version(ascending[i + 1])), 0)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_precedence(version(ascending[i + 1]), version(ascending[i])), 0);
  }
  // Build metadata is ignored by precedence but still counts for equality.
  EXPECT_EQ(compare_precedence(version("0.2.8+1"), version("0.2.8+2")), 0);
  EXPECT_NE(version("0.2.8+1"), version("0.2.8+2"));
}

TEST(SemanticVersion, StrictReading) {
  // A leading zero is accepted in build metadata ("007"), while the pre-release "01" below is
  // refused.
  EXPECT_EQ(version("1.20.300-rc.1.x-y+build.007"),
            (SemanticVersion{1, 20, 300, {"rc", "1", "x-y"}, {"build", "007"}}));
  EXPECT_TRUE(parse_version("0.2.7-0a.1+001.x-y"));
  for (std::string_view bad :
       {"", "0.2", "0.2.7.1", "00.2.7", "0.2.7-", "0.2.7-01", "0.2.7+", "v0.2.7", " 0.2.7",
        "0.2.7 ", "0.2.7-a..b", "0.2.x", "0.2.7-a_b", "18446744073709551616.0.0"}) {
    const auto read = parse_version(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error(), "invalid semantic version: \"" + std::string(bad) + "\"");
  }
  // Both leading letters go, not just the first.
  EXPECT_EQ(without_leading_v("vv0.2.7"), "0.2.7");
}

}  // namespace
}  // namespace vantmoor
