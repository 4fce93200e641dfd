/*
 * Moves stored feed addresses to the packaged defaults. Both packaged values are checked before
 * either setting is touched, so a failure cannot leave the settings half migrated.
 */
#include "maintenance/migrate_endpoints.h"

#include <string>

#include "security/address_rules.h"
#include "security/endpoint_text.h"

namespace vantmoor::maintenance {

namespace {

// An empty endpoint passes because replace_outdated ignores it. The channel is expanded only for
// this check; the stored text keeps its placeholder.
Result<void> check_packaged_endpoint(std::string_view endpoint, std::string_view channel) {
  if (endpoint.empty())
    return success();
  ASSIGN_OR_RETURN(url::Url parsed,
                   security::check_release_url(security::expand_channel(endpoint, channel)));
  if (parsed.scheme != "https")
    return Failure{std::string(PACKAGED_DEFAULTS_HTTPS_MESSAGE)};
  return success();
}

// Replaces `stored` when it is empty or the legacy address and a packaged
// value exists; yields whether it did.
bool replace_outdated(std::string& stored, std::string_view legacy_path,
                      std::string_view packaged) {
  const std::string legacy = std::string(LEGACY_ENDPOINT_BASE) + std::string(legacy_path);
  // The stored text must equal the whole legacy address, so a custom address, even one below the
  // same base, is kept.
  if (packaged.empty() || (!stored.empty() && stored != legacy))
    return false;
  stored = std::string(packaged);
  return true;
}

}  // namespace

Result<bool> migrate_endpoints(records::Settings& settings, std::string_view packaged_release,
                               std::string_view packaged_launcher_update) {
  RETURN_IF_ERROR(check_packaged_endpoint(packaged_release, settings.channel));
  RETURN_IF_ERROR(check_packaged_endpoint(packaged_launcher_update, settings.channel));
  // Both replacements run before their results are combined; calling them inside the || would skip
  // the second whenever the first changed something.
  const bool release_changed =
      replace_outdated(settings.releaseEndpoint, LEGACY_RELEASE_ENDPOINT_PATH, packaged_release);
  const bool update_changed =
      replace_outdated(settings.launcherUpdateEndpoint, LEGACY_LAUNCHER_UPDATE_ENDPOINT_PATH,
                       packaged_launcher_update);
  return release_changed || update_changed;
}

}  // namespace vantmoor::maintenance
