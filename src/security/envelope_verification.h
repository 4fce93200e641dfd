// Verification of a signed release feed: the document's signature under the
// built-in release key, then the manifest rules and every release's rules.
// Pure: reads only its arguments and the clock, keeps nothing, takes no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/clock.h"
#include "records/feed_records.h"
#include "security/crypto_ed25519.h"
#include "security/trust_policy.h"

namespace vantmoor::security {

struct EnvelopeCheck {
  // When set, the manifest's channel must equal it byte for byte.
  std::optional<std::string> expected_channel;
  // Whether the manifest must be valid at the clock's current time.
  bool check_clock = true;
};

// Yields the manifest exactly as read from the signed payload, or the first
// failing check's message.
Result<records::Manifest> verify_envelope(std::string_view document,
                                          const Ed25519PublicKey& release_key,
                                          const EnvelopeCheck& check, const platform::Clock& clock,
                                          const TrustPolicy& policy);

}  // namespace vantmoor::security
