#include "engine/save_settings.h"

#include <string>
#include <utility>

#include "engine/feed_check.h"
#include "engine/operation_guard.h"
#include "engine/settings_validation.h"
#include "engine/state_persistence.h"
#include "engine/state_view.h"
#include "records/record_copy.h"

namespace vantmoor::engine {

EngineResult<records::StateView> save_settings_task(Engine& engine, records::Settings settings) {
  ASSIGN_OR_RETURN(OperationGuard guard, begin_operation(engine));
  RETURN_IF_ERROR(validate_settings(settings));

  bool catalog_outdated = false;
  Result<void> saved = success();
  {
    auto state = engine.state().lock();
    const records::Settings& stored = state->settings;
    if (settings.launcherUpdateEndpoint != engine.services().deployment.launcher_update_endpoint &&
        settings.launcherUpdateEndpoint != stored.launcherUpdateEndpoint)
      return Failure{std::string(UNOFFICIAL_LAUNCHER_SERVICE_MESSAGE)};
    settings.discPath = stored.discPath;
    // A display name kept from the former server would name the wrong one.
    if (settings.serverHost != stored.serverHost && settings.serverName == stored.serverName)
      settings.serverName.clear();
    const std::string former_channel = stored.channel;
    const std::string former_endpoint = stored.releaseEndpoint;

    records::PersistentState next = records::clone_persistent_state(*state);
    next.settings = std::move(settings);
    saved = save_and_replace_state(engine, *state, std::move(next));
    // Judged on the settings now held: a failed save that could not be undone
    // leaves the new ones in memory, as on the disk, and the catalog follows.
    catalog_outdated = state->settings.channel != former_channel ||
                       state->settings.releaseEndpoint != former_endpoint;
  }
  if (catalog_outdated)
    replace_catalog(engine, nullptr);
  RETURN_IF_ERROR(saved);
  return build_state_view(engine);
}

}  // namespace vantmoor::engine
