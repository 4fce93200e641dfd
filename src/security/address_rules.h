// Rules for the addresses the launcher fetches from.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "common/whatwg_url.h"
#include "security/trust_policy.h"

namespace vantmoor::security {

// Accepts an absolute https URL, or plain http to a literal loopback address,
// without credentials or fragment. Yields the parsed URL.
Result<url::Url> check_release_url(std::string_view text);

// Accepts exactly origin + "/distribution/" + segment + "/files/" + 64 lower-case
// hex digits + "/" + file name ending in `ending`; yields the digest.
Result<std::string> check_content_address(std::string_view address, std::string_view segment,
                                          std::string_view ending, const TrustPolicy& policy);

}  // namespace vantmoor::security
