// The body of the verify_game command.
#pragma once

#include <string_view>

#include "engine/engine.h"

namespace vantmoor::engine {

// Under the operation guard: find_installed_game, then verify_version_folder
// on its version folder. Changes nothing, reports nothing besides success or
// the first fault; never asks whether the game runs.
EngineResult<void> verify_game_task(Engine& engine, std::string_view game_id);

}  // namespace vantmoor::engine
