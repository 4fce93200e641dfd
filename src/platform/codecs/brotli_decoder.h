// Brotli (RFC 7932) decoding of data held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantmoor::platform {

// The bytes of one complete Brotli stream, decoded through a 4096-byte input
// window and a 4096-byte output window into a buffer that starts at
// `initial_capacity` and grows as needed. Absent when the stream is invalid,
// ends early or is followed by further bytes.
std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stream,
                                                       std::size_t initial_capacity);

}  // namespace vantmoor::platform
