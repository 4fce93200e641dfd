// The self-updater's fixed settings: the same for every launcher update and
// constants of the build. Where updates come from is not among them; each
// update command hands the updater its feed address.
#pragma once

#include <string_view>

#include "build_config.h"

namespace vantmoor::config {

// Base64 of the minisign public-key file every launcher installer must be
// signed with (the build's VANTMOOR_UPDATER_PUBLIC_KEY).
inline constexpr std::string_view UPDATER_PUBLIC_KEY = build::kUpdaterPublicKey;

// The installer's signature must name the version it was made for.
inline constexpr bool UPDATER_REQUIRE_SIGNED_VERSION = true;

// How the installer runs: with progress shown and no questions asked.
inline constexpr std::string_view UPDATER_INSTALL_MODE = "passive";

}  // namespace vantmoor::config
