// The rules every stored or submitted Settings record must pass: the channel,
// the network join settings, the player name and the two feed endpoints.
// Used by the settings save and by the engine's open on the stored settings.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "records/settings.h"

namespace vantmoor::engine {

inline constexpr std::string_view CHANNEL_INVALID_MESSAGE = "Choose Stable or Experimental";
inline constexpr std::string_view NETWORK_MODE_INVALID_MESSAGE =
    "Choose Internet server, Tailscale or LAN networking";
inline constexpr std::string_view SERVER_PORT_INVALID_MESSAGE =
    "Server port must be between 1 and 65535";
inline constexpr std::string_view SERVER_NAME_INVALID_MESSAGE = "Server display name is invalid";
inline constexpr std::string_view SERVER_HOST_INVALID_MESSAGE =
    "Enter a server IPv4 address or hostname, without a URL or port";
inline constexpr std::string_view SERVER_ADDRESS_NOT_ALLOWED_MESSAGE =
    "Server address is not allowed by the selected connection mode";
inline constexpr std::string_view SERVER_IPV4_INVALID_MESSAGE = "Server IPv4 address is invalid";
inline constexpr std::string_view PLAYER_NAME_INVALID_MESSAGE =
    "Player profile name must be 1–16 letters, numbers or hyphens";
inline constexpr std::string_view LAUNCHER_UPDATES_NEED_HTTPS_MESSAGE =
    "Launcher updates require HTTPS";

using Ipv4Address = std::array<std::uint8_t, 4>;

// Whether the connection mode ("lan", "tailscale", "public") lets the user
// join a server at this literal address; any other mode allows none.
bool ipv4_allowed_for_mode(const Ipv4Address& address, std::string_view mode);

// `networkMode`, `serverPort`, `serverName` and `serverHost`, in that order;
// the first failing rule gives its message. Host names pass in every mode;
// the mode restricts only literal IPv4 addresses.
Result<void> validate_network_settings(const records::Settings& settings);

// The channel, the network settings, the player name, the release endpoint
// (with its "{channel}" expanded) and the launcher-update endpoint (https
// only), in that order; the first failure is the message. Empty endpoints and
// an empty player name pass. Takes no lock and reads nothing.
Result<void> validate_settings(const records::Settings& settings);

}  // namespace vantmoor::engine
