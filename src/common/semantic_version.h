// Semantic Versioning 2.0.0 versions (MAJOR.MINOR.PATCH, optional pre-release
// and build metadata): read strictly, compared for equality and precedence.
// The one reader of versions: the package record's own, the launcher feed's
// and the signed installer's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantmoor {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;     // dot-separated identifiers after "-"
  std::vector<std::string> build_metadata;  // dot-separated identifiers after "+"

  // Every part counts, build metadata included.
  bool operator==(const SemanticVersion&) const = default;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly: numbers of at most 64
// bits without leading zeros, no empty identifiers, nothing around it.
Result<SemanticVersion> parse_version(std::string_view text);

// The text without its leading "v" characters.
std::string_view without_leading_v(std::string_view text);

// Negative, zero or positive as `a` ranks below, level with or above `b`;
// build metadata does not count.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace vantmoor
