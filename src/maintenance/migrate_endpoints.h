// Replacing feed addresses that former launcher versions stored: an empty
// endpoint, or the built-in address of the retired download location, gives
// way to the packaged default.
#pragma once

#include <string_view>

#include "common/result.h"
#include "records/settings.h"

namespace vantmoor::maintenance {

// The retired download location (74 characters); its two feed addresses are
// only compared against, never fetched and never written.
inline constexpr std::string_view LEGACY_ENDPOINT_BASE =
    "https://codehost.vantmoor.example/vantmoor-game/launcher/releases/download";
inline constexpr std::string_view LEGACY_RELEASE_ENDPOINT_PATH = "/catalog/stable.json";
inline constexpr std::string_view LEGACY_LAUNCHER_UPDATE_ENDPOINT_PATH = "/launcher/latest.json";
inline constexpr std::string_view PACKAGED_DEFAULTS_HTTPS_MESSAGE =
    "Packaged release and launcher-update defaults must use HTTPS";

// Checks each non-empty packaged endpoint (expanded with the settings'
// channel) as a release address that must use https, then replaces an empty
// or legacy releaseEndpoint by the packaged template (with its "{channel}")
// and an empty or legacy launcherUpdateEndpoint by the packaged one. Yields
// whether anything was replaced; on failure the settings are unchanged.
Result<bool> migrate_endpoints(records::Settings& settings, std::string_view packaged_release,
                               std::string_view packaged_launcher_update);

}  // namespace vantmoor::maintenance
