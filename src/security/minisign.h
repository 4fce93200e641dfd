// Verification of minisign signatures: a public-key file and a signature file
// as the minisign tool writes them, checked with strict Ed25519 (libsodium).
//
// Both the prehashed form ("ED": Ed25519 over the BLAKE2b-512 digest of the
// bytes) and the legacy form ("Ed": Ed25519 over the bytes) are accepted. The
// trusted comment must carry a valid global signature, so it can be relied on
// once verification succeeds.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace vantmoor::security {

inline constexpr char MINISIGN_INVALID_ENCODING[] = "Invalid encoding in minisign data";
inline constexpr char MINISIGN_UNSUPPORTED_ALGORITHM[] =
    "This signature algorithm is not supported by this implementation";
inline constexpr char MINISIGN_KEY_MISMATCH[] =
    "The signature was created with a different key than the one provided";
inline constexpr char MINISIGN_VERIFICATION_FAILED[] = "The signature verification failed";

// What a verified signature vouches for besides the bytes.
struct MinisignVerified {
  // The text after "trusted comment: ", covered by the global signature.
  std::string trusted_comment;
};

// `public_key_file`: the text of a minisign public-key file (an untrusted
// comment line, then the key line). `signature_file`: the text of a minisign
// signature file (untrusted comment, signature, trusted comment, global
// signature). Fails with one of the texts above.
Result<MinisignVerified> verify_minisign(std::string_view public_key_file,
                                         std::string_view signature_file, std::string_view bytes);

}  // namespace vantmoor::security
