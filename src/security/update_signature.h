// The check of a downloaded launcher installer: the publisher's minisign key
// and the update's signature arrive as Base64 texts of their files; the
// installer passes only with a valid signature by that key whose trusted
// comment names the announced version (when the settings require it).
#pragma once

#include <string_view>

#include "common/result.h"

namespace vantmoor::security {

inline constexpr char BASE64_DECODE_ERROR[] = "Invalid symbol, length or padding in Base64 text";

Result<void> verify_update_signature(std::string_view public_key_base64,
                                     std::string_view signature_base64,
                                     std::string_view installer_bytes,
                                     std::string_view announced_version,
                                     bool require_signed_version);

}  // namespace vantmoor::security
