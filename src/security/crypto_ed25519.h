// Ed25519 in the strict form of RFC 8032 (canonical s; neither R nor the key
// of small order), through libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vantmoor::security {

inline constexpr std::size_t ED25519_PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

using Ed25519PublicKey = std::array<std::uint8_t, ED25519_PUBLIC_KEY_BYTES>;

// True when the 32 bytes encode a point of the curve: y below p, x recoverable,
// and no "negative zero" x. Small-order points pass here; verification refuses them.
bool is_curve_point(const Ed25519PublicKey& key);

// `signature` must be 64 bytes. Strict verification; false on any failure.
bool verify_ed25519(const Ed25519PublicKey& key, std::string_view signature,
                    std::string_view message);

}  // namespace vantmoor::security
