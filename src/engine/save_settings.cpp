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
    catalog_outdated =
        settings.channel != stored.channel || settings.releaseEndpoint != stored.releaseEndpoint;

    records::PersistentState next = records::clone_persistent_state(*state);
    next.settings = std::move(settings);
    RETURN_IF_ERROR(save_and_replace_state(engine, *state, std::move(next)));
  }
  if (catalog_outdated)
    replace_catalog(engine, nullptr);
  return build_state_view(engine);
}

}  // namespace vantmoor::engine
