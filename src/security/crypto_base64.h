// Canonical standard Base64 (RFC 4648 alphabet, "=" padding exactly as the
// canonical encoding has it, zero leftover bits, nothing else allowed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantmoor::security {

// nullopt unless `text` is the canonical encoding of some bytes; "" decodes to "".
std::optional<std::string> decode_base64(std::string_view text);

std::string encode_base64(std::string_view bytes);

}  // namespace vantmoor::security
