// The default window icon: the embedded product icon at the system's
// large-icon size, as 8-bit RGBA pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/ui_asset_table.h"

namespace vantmoor::config {

// The embedded file the window icon is made from.
inline constexpr std::string_view DEFAULT_WINDOW_ICON = "/vantmoor-icon.png";

struct IconImage {
  std::vector<std::uint8_t> rgba;  // rows top to bottom, no gap: 4 * width * height bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const IconImage&) const = default;
};

// The embedded product icon as the build decoded and scaled it: the pixels
// `load_default_window_icon` would make of it, none when the build could not
// decode it.
struct PrebuiltWindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
PrebuiltWindowIcon prebuilt_window_icon();

// The product icon from `table`, decoded and scaled to the large-icon size.
// A table that holds the embedded icon itself takes the build's pixels.
// A failure is not an error of the caller: it writes "failed to load the
// default window icon from the application icon resource: <why>" to the log
// (standard error) and yields absent.
std::optional<IconImage> load_default_window_icon(const UiAssetTable& table);

}  // namespace vantmoor::config
