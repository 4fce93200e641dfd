/*
 * Produces the default window icon at the size the system asks for. It first tries the pixels made
 * by the build, which spares decompressing, decoding and scaling, and otherwise finds the icon in
 * the table and decodes it. Only failures on that second path are logged; unsuitable prebuilt
 * pixels just lead to it.
 */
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

std::span<const std::uint8_t> stored_icon(const UiAssetTable& table) {
  // `list_assets` returns a temporary vector, but the span handed back refers to the table's own
  // data and outlives it.
  for (const UiAssetEntry& entry : list_assets(table))
    if (entry.key == DEFAULT_WINDOW_ICON)
      return entry.contents;
  return {};
}

// The build's pixels, when `table` stores the very icon they were made from
// (the embedded one) and they have the wanted size.
std::optional<IconImage> prebuilt_icon(const UiAssetTable& table, std::uint32_t size) {
  const PrebuiltWindowIcon icon = prebuilt_window_icon();
  if (icon.rgba.empty() || icon.width != size || icon.height != size)
    return std::nullopt;
  const std::span<const std::uint8_t> ours = stored_icon(table);
  const std::span<const std::uint8_t> embedded = stored_icon(embedded_assets());
  // Compares address and length, not content, so an equal icon stored elsewhere is decoded
  // normally. The empty check comes first because two tables without the icon would otherwise seem
  // to match.
  if (ours.empty() || ours.data() != embedded.data() || ours.size() != embedded.size())
    return std::nullopt;
  return IconImage{std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), icon.width,
                   icon.height};
}

}  // namespace

std::optional<IconImage> load_default_window_icon(const UiAssetTable& table) {
  std::uint32_t size = platform::large_icon_size();
  // A reported size of 0 would leave nothing to scale to, so 32 by 32 pixels is used.
  if (size < 1)
    size = 32;
  if (std::optional<IconImage> prebuilt = prebuilt_icon(table, size))
    return prebuilt;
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
