#include "config/window_icon.h"

#include <cstdio>
#include <string>

#include "platform/codecs/icon_decoder.h"

namespace vantmoor::config {
namespace {

void log_icon_warning(const std::string& why) {
  const std::string line =
      "failed to load the default window icon from the application icon resource: " + why + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

std::optional<IconImage> load_default_window_icon(const UiAssetTable& table) {
  std::uint32_t size = platform::large_icon_size();
  if (size < 1)
    size = 32;
  const auto encoded = find_asset(table, DEFAULT_WINDOW_ICON);
  if (!encoded) {
    log_icon_warning("the embedded assets hold no readable \"" + std::string(DEFAULT_WINDOW_ICON) +
                     "\"");
    return std::nullopt;
  }
  auto pixels = platform::decode_icon_rgba(*encoded, size, size);
  if (!pixels) {
    log_icon_warning(pixels.error());
    return std::nullopt;
  }
  return IconImage{std::move(pixels->rgba), pixels->width, pixels->height};
}

}  // namespace vantmoor::config
