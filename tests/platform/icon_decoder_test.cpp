/*
 * Checks that an image file is decoded and scaled to raw RGBA bytes, and that bad bytes or sizes
 * come back as an error text. Both tests load the product icon from the source tree, and pixels
 * are checked by their byte offset in the rows.
 */
#include "platform/codecs/icon_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace vantmoor::platform {
namespace {

std::vector<std::uint8_t> product_icon() {
  std::ifstream in(std::filesystem::path(VANTMOOR_SOURCE_DIR) / "ui" / "vantmoor-icon.png",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(IconDecoder, ScalesThePngToTightRgbaRows) {
  // Width and height differ, so swapping them would show.
  const auto image = decode_icon_rgba(product_icon(), 32, 24);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 24u);
  ASSERT_EQ(image->rgba.size(), 4u * 32 * 24);
  // The product icon has transparent corners and an opaque centre.
  EXPECT_EQ(image->rgba[3], 0);
  // Row 12, column 16 is pixel 12 * 32 + 16 = 400, at byte 1600; its alpha is byte 1603.
  const std::size_t centre = 4 * (12 * 32 + 16);
  EXPECT_EQ(image->rgba[centre + 3], 255);
  EXPECT_GT(image->rgba[centre] + image->rgba[centre + 1] + image->rgba[centre + 2], 0);
}

TEST(IconDecoder, RefusesWhatIsNotAnImageAndEmptySizes) {
  const std::vector<std::uint8_t> not_an_image = {'<', 'h', 't', 'm', 'l', '>'};
  const auto refused = decode_icon_rgba(not_an_image, 32, 32);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());

  // The last pair multiplies to 2^32, which wraps to 0 in 32 bits.
  for (auto [width, height] : {std::pair{0u, 32u}, {32u, 0u}, {0x10000u, 0x10000u}}) {
    const auto invalid = decode_icon_rgba(product_icon(), width, height);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "Invalid argument (os error 22)");
  }
  EXPECT_EQ(large_icon_size(), 32u);
}

}  // namespace
}  // namespace vantmoor::platform
