/*
 * Re-proves one installed game under the operation guard, which stays held until the hashing and
 * folder walk have returned their first fault.
 */
#include "engine/verify_game.h"

#include "engine/installed_record.h"
#include "engine/operation_guard.h"
#include "engine/verify_installed.h"

namespace vantmoor::engine {

EngineResult<void> verify_game_task(Engine& engine, std::string_view game_id) {
  ASSIGN_OR_RETURN(OperationGuard guard, begin_operation(engine));
  ASSIGN_OR_RETURN(records::Release release, find_installed_game(engine, game_id));
  return verify_installed_version(engine, release);
}

}  // namespace vantmoor::engine
