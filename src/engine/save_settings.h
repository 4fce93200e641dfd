// Saving the settings form: validated like stored settings, then three rules
// that protect what the form may not change (the launcher-update service,
// the disc path, a display name of a former server).
#pragma once

#include <string_view>

#include "engine/engine.h"
#include "records/settings.h"
#include "records/state_view.h"

namespace vantmoor::engine {

inline constexpr std::string_view UNOFFICIAL_LAUNCHER_SERVICE_MESSAGE =
    "Only the official launcher update service is supported.";

// Runs under the operation guard. After validate_settings: the launcher-update
// endpoint must be the built-in one (the deployment's) or the stored one; the
// stored disc path replaces the form's; a changed server host with the old
// display name clears the name. The new settings are saved in state.json and
// only then put in place; a changed channel or release endpoint then drops
// the catalog (the last check, last error and progress stay). Answers the
// state view. Any refusal or failed save changes nothing, in memory or on disk.
EngineResult<records::StateView> save_settings_task(Engine& engine, records::Settings settings);

}  // namespace vantmoor::engine
