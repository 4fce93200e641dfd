// The release channels a feed may publish and the settings may select.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace vantmoor::security {

inline constexpr std::array<std::string_view, 2> RELEASE_CHANNELS = {"stable", "experimental"};

inline bool is_release_channel(std::string_view channel) {
  return std::find(RELEASE_CHANNELS.begin(), RELEASE_CHANNELS.end(), channel) !=
         RELEASE_CHANNELS.end();
}

}  // namespace vantmoor::security
