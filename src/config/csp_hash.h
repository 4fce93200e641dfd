// A content-security-policy source for one script or style the page may run.
#pragma once

#include <string_view>

namespace vantmoor::config {

enum class CspHashKind { kScript, kStyle };

struct CspHashEntry {
  CspHashKind kind;
  std::string_view source;  // "'sha256-<standard Base64 of the digest>'"
};

}  // namespace vantmoor::config
