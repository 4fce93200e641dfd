// Decoding of an encoded image (PNG and the other formats the system's image
// loader knows) into 8-bit RGBA pixels at a chosen size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace vantmoor::platform {

struct RgbaPixels {
  std::vector<std::uint8_t> rgba;  // rows top to bottom, no gap: 4 * width * height bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The system's large-icon width and height in pixels: 32 on Linux, where no
// desktop-wide metric exists before a display is open.
std::uint32_t large_icon_size();

// `encoded` decoded and scaled to `width` by `height`; an image without alpha
// becomes opaque. The failure is the image loader's description.
Result<RgbaPixels> decode_icon_rgba(std::span<const std::uint8_t> encoded, std::uint32_t width,
                                    std::uint32_t height);

}  // namespace vantmoor::platform
