/*
 * Builds the default record that the argument readers start from, so a field missing from their
 * input keeps its value from here. Both endpoints are put together from the build's distribution
 * host. The release endpoint keeps the literal {channel} marker, which expand_channel() replaces.
 */
#include <string>
#include <string_view>

#include "build_config.h"
#include "records/record_io.h"
#include "records/text_trim.h"

namespace vantmoor::records {

std::string default_release_endpoint() {
  return trim_unicode_white_space(std::string("https://") + build::kDistributionHost +
                                  "/distribution/{channel}/feed.json");
}

std::string default_launcher_update_endpoint() {
  return trim_unicode_white_space(std::string("https://") + build::kDistributionHost +
                                  "/distribution/launcher/feed.json");
}

// The server host, server name and player name stay empty.
Settings default_settings() {
  Settings settings;
  settings.releaseEndpoint = default_release_endpoint();
  settings.channel = "stable";
  settings.autoUpdate = true;
  settings.autoUpdateLauncher = true;
  settings.serverPort = DEFAULT_SERVER_PORT;
  settings.networkMode = "public";
  settings.discPath.reset();
  settings.launcherUpdateEndpoint = default_launcher_update_endpoint();
  return settings;
}

}  // namespace vantmoor::records
