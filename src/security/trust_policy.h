// The deployment the trust rules check addresses against. Production uses
// the build's distribution host; tests hand in their own origin.
#pragma once

#include <string>

#include "build_config.h"

namespace vantmoor::security {

// "https://" followed by the distribution service's host: screenshots lie
// under "/media/", content-addressed packages under "/distribution/".
inline const std::string DISTRIBUTION_ORIGIN = std::string("https://") + build::kDistributionHost;

struct TrustPolicy {
  std::string distribution_origin = DISTRIBUTION_ORIGIN;
};

}  // namespace vantmoor::security
