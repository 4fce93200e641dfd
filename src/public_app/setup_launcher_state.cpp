/*
 * Picks the data root, opens the engine on it and stores the engine in the launcher state. The
 * steps run in that order, and state.engine is assigned last, so a failure in choosing the root or
 * in opening returns early and leaves the state as it was.
 */
#include "public_app/setup_launcher_state.h"

#include <utility>

#include "build_config.h"
#include "engine/engine_services.h"
#include "maintenance/open_engine.h"
#include "platform/environment.h"
#include "public_app/test_overrides.h"

namespace vantmoor::app {

Result<std::filesystem::path> choose_data_root(const std::optional<std::string>& variable,
                                               const Result<std::filesystem::path>& user_folder,
                                               std::string_view app_identifier) {
  if (!user_folder)
    return user_folder.failure();
  if (variable)
    return std::filesystem::path(*variable);
  return *user_folder / std::filesystem::path(app_identifier);
}

Result<void> setup_launcher_state(LauncherState& state, std::string_view app_identifier) {
  ASSIGN_OR_RETURN(std::filesystem::path data_root,
                   choose_data_root(platform::environment_variable(std::string(DATA_ROOT_VARIABLE)),
                                    platform::user_data_folder(), app_identifier));
  std::string key_text = release_public_key_text();
  engine::EngineServices services = engine::production_services();
  // Has to come before open_engine: a test build may replace the key text and the HTTP CA file in
  // place, and the next call hands both over.
  apply_test_overrides(key_text, services);
  ASSIGN_OR_RETURN(std::shared_ptr<engine::Engine> engine,
                   maintenance::open_engine(data_root, key_text, std::move(services)));
  state.engine = std::move(engine);
  return {};
}

}  // namespace vantmoor::app
