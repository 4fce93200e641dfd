// The user's settings and their defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantmoor::records {

inline constexpr std::uint16_t DEFAULT_SERVER_PORT = 21720;

// A bare Settings leaves its text fields empty; default_settings() fills in the endpoints, channel
// and network mode.
struct Settings {
  std::string releaseEndpoint;
  std::string channel;
  bool autoUpdate = true;
  bool autoUpdateLauncher = true;
  std::string serverHost;
  std::string serverName;
  std::uint16_t serverPort = DEFAULT_SERVER_PORT;
  std::string networkMode;
  // Having no value is distinct from an empty string, and equality tells the two apart.
  std::optional<std::string> discPath;
  std::string launcherUpdateEndpoint;
  std::string playerName;

  bool operator==(const Settings&) const = default;
};

}  // namespace vantmoor::records
