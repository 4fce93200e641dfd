// Semantic versions (MAJOR.MINOR.PATCH, optional pre-release and build
// metadata): read strictly, compared for equality and for precedence.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantmoor::security {

// Numbers kept as their digits (no leading zeros), so no size limit applies.
struct SemanticVersion {
  std::string major, minor, patch;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // Every part counts, build metadata included.
  bool operator==(const SemanticVersion&) const = default;
};

// The whole text must be one version; nothing around it.
std::optional<SemanticVersion> read_semantic_version(std::string_view text);

// The text without its leading "v" characters.
std::string_view without_leading_v(std::string_view text);

// Negative, zero or positive as `a` ranks below, level with or above `b`;
// build metadata does not count.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace vantmoor::security
