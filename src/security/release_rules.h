// The full check of one release record before anything acts on it.
#pragma once

#include "common/result.h"
#include "records/feed_records.h"
#include "security/trust_policy.h"

namespace vantmoor::security {

// Applies every release rule in a fixed order; the first failing rule's
// message is the result.
Result<void> validate_release(const records::Release& release, const TrustPolicy& policy);

}  // namespace vantmoor::security
