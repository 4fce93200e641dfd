// Commands whose engine operation this build does not have yet. Each answers
// "<command> is not available in this build." after its arguments were taken
// as usual; the command table points at these until the operation exists.
// Keep every such stand-in here, so that wiring an operation means editing
// this file and one row of the table.
#pragma once

#include "public_app/command_table.h"

namespace vantmoor::app {

JobResult launch_game_job(engine::Engine& engine, const TakenArguments& args);
JobResult save_settings_job(engine::Engine& engine, const TakenArguments& args);

}  // namespace vantmoor::app
