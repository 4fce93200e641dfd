// Semantic Versioning 2.0.0 versions, as the package record carries its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantmoor::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;     // dot-separated identifiers after "-"
  std::vector<std::string> build_metadata;  // dot-separated identifiers after "+"

  bool operator==(const SemanticVersion&) const = default;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly: no leading zeros in
// numbers, no empty identifiers, nothing around it.
Result<SemanticVersion> parse_version(std::string_view text);

}  // namespace vantmoor::config
