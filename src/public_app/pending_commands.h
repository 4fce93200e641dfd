// Commands whose engine operation this build does not have yet. Each answers
// "<command> is not available in this build." after its arguments were taken
// as usual; the command table points at these until the operation exists.
// Keep every such stand-in here, so that wiring an operation means editing
// this file and one row of the table.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "engine/engine_services.h"
#include "public_app/command_table.h"

namespace vantmoor::app {

JobResult repair_game_job(engine::Engine& engine, const TakenArguments& args);
JobResult uninstall_game_job(engine::Engine& engine, const TakenArguments& args);
JobResult rollback_game_job(engine::Engine& engine, const TakenArguments& args);
JobResult launch_game_job(engine::Engine& engine, const TakenArguments& args);
JobResult save_settings_job(engine::Engine& engine, const TakenArguments& args);

// Opens the engine over a data root: absolute path, key, lock, fixed folders,
// state.json or fresh defaults. Stands in for the full opening (endpoint
// migration, settings checks, recovery of interrupted work, the cached
// catalog), which replaces it.
engine::EngineResult<std::shared_ptr<engine::Engine>> open_engine_for_setup(
    const std::filesystem::path& data_root, std::string_view key_text,
    engine::EngineServices services);

}  // namespace vantmoor::app
