/*
 * Turns a signed feed document into a manifest, stopping at the first check that fails.
 * verify_envelope() first obtains the payload bytes through the signature check, and only then
 * parses them as a manifest. The manifest's own fields are checked next, followed by each release
 * in turn. This order matters: later steps rely on the earlier ones, and release addresses are
 * matched against a channel that has already been accepted.
 */
#include "security/envelope_verification.h"

#include <unordered_set>

#include "records/record_io.h"
#include "security/address_rules.h"
#include "security/crypto_base64.h"
#include "security/limits.h"
#include "security/release_channels.h"
#include "security/release_rules.h"
#include "security/rfc3339.h"

namespace vantmoor::security {
namespace {

constexpr const char* kClockMessage =
    "Release manifest is expired or not yet valid; check the clock or contact the publisher";

// The checks on the signed payload bytes, before anything in them is read.
Result<std::string> verified_payload(std::string_view document,
                                     const Ed25519PublicKey& release_key) {
  // Comes before the envelope is parsed, so an oversized document costs no parsing or decoding.
  if (document.size() > MANIFEST_SIZE_LIMIT)
    return Failure{"Release manifest is too large"};
  auto envelope = records::parse_envelope(document);
  if (!envelope)
    return Failure{"Invalid signed manifest envelope"};
  auto payload = decode_base64(envelope->payload);
  if (!payload)
    return Failure{"Invalid manifest payload encoding"};
  auto signature = decode_base64(envelope->signature);
  if (!signature)
    return Failure{"Invalid manifest signature encoding"};
  // verify_ed25519() would refuse a wrong length too; testing it here gives the failure its own
  // message.
  if (signature->size() != ED25519_SIGNATURE_BYTES) {
    return Failure{"Invalid manifest signature length"};
  }
  // Tells an unusable key apart from a signature that does not match.
  if (!is_curve_point(release_key))
    return Failure{"Invalid release public key"};
  // The signature covers the decoded payload bytes, not their Base64 text.
  if (!verify_ed25519(release_key, *signature, *payload)) {
    return Failure{"Release signature is invalid. Nothing was installed."};
  }
  return std::move(*payload);
}

Result<void> check_manifest(const records::Manifest& manifest, const EnvelopeCheck& check,
                            const platform::Clock& clock) {
  // Sequence numbers start at 1. This check lets an empty game list pass and allows up to
  // MAX_MANIFEST_GAMES entries.
  if (manifest.schema != 1 || !is_release_channel(manifest.channel) || manifest.sequence == 0 ||
      manifest.games.size() > MAX_MANIFEST_GAMES) {
    return Failure{"Unsupported manifest schema, channel, sequence, or game count"};
  }
  if (check.expected_channel && manifest.channel != *check.expected_channel) {
    return Failure{"Manifest does not match the selected channel"};
  }
  if (manifest.joinPreset)
    return Failure{"Public releases do not support network presets"};
  auto published = parse_rfc3339(manifest.publishedAt);
  if (!published)
    return Failure{"Invalid manifest publication date"};
  auto expires = parse_rfc3339(manifest.expiresAt);
  if (!expires)
    return Failure{"Invalid manifest expiry date"};
  // The period must have a positive length, so equal times are refused as well.
  if (!(*published < *expires))
    return Failure{"Invalid manifest validity period"};
  if (check.check_clock) {
    // Tolerates a local clock that runs slow: a publication time up to 300 seconds ahead passes.
    if (*published > Instant::from(clock.now()).plus(CLOCK_SKEW_ALLOWANCE)) {
      return Failure{kClockMessage};
    }
    // Expiry gets no such allowance, and the manifest is already refused at the very instant it
    // expires.
    if (!(Instant::from(clock.now()) < *expires))
      return Failure{kClockMessage};
  }
  return success();
}

Result<void> check_releases(const records::Manifest& manifest, const TrustPolicy& policy) {
  // Holds views into the manifest's own id strings, so the manifest must outlive the set and stay
  // unchanged while it is in use.
  std::unordered_set<std::string_view> seen_ids;
  for (const auto& release : manifest.games) {
    RETURN_IF_ERROR(validate_release(release, policy));
    if (release.adapter != "windows-portable") {
      return Failure{"Test packages are disabled in the public launcher"};
    }
    // The address must lie under the manifest's own channel, so a package filed under another
    // channel is refused.
    ASSIGN_OR_RETURN(auto digest,
                     check_content_address(release.archiveUrl, manifest.channel, ".zip", policy));
    // Ties the address to the signed digest. The comparison is exact and the address digest is
    // lower-case, so a signed digest in upper case would not match.
    if (digest != release.archiveSha256) {
      return Failure{"Package URL does not match its signed SHA-256"};
    }
    // insert() reports false in second when the id is already present.
    if (!seen_ids.insert(release.id).second) {
      return Failure{"Manifest contains duplicate game IDs"};
    }
  }
  return success();
}

}  // namespace

Result<records::Manifest> verify_envelope(std::string_view document,
                                          const Ed25519PublicKey& release_key,
                                          const EnvelopeCheck& check, const platform::Clock& clock,
                                          const TrustPolicy& policy) {
  ASSIGN_OR_RETURN(std::string payload, verified_payload(document, release_key));
  // Parses the same bytes whose signature was verified, never the outer document.
  auto manifest = records::parse_manifest(payload);
  if (!manifest)
    return Failure{"Signed manifest has an unsupported schema"};
  RETURN_IF_ERROR(check_manifest(*manifest, check, clock));
  RETURN_IF_ERROR(check_releases(*manifest, policy));
  return std::move(*manifest);
}

}  // namespace vantmoor::security
