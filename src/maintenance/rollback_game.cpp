/*
 * Refuses while the game runs, then edits a copy of the persistent state and passes it to
 * save_and_replace_state, so every return before that call leaves the shared state as it was. The
 * operation guard lasts until the function returns, while the state lock ends with the inner
 * block, before build_state_view gets the engine.
 */
#include "maintenance/rollback_game.h"

#include <string>
#include <utility>

#include "engine/installed_record.h"
#include "engine/operation_guard.h"
#include "engine/running_games.h"
#include "engine/state_persistence.h"
#include "engine/state_view.h"
#include "engine/verify_installed.h"

namespace vantmoor::maintenance {

engine::EngineResult<records::StateView> rollback_game_task(engine::Engine& engine,
                                                            std::string_view game_id) {
  ASSIGN_OR_RETURN(engine::OperationGuard guard, engine::begin_operation(engine));
  ASSIGN_OR_RETURN(bool running, engine::is_game_running(engine, game_id));
  if (running)
    return Failure{std::string(CLOSE_GAME_TO_ROLL_BACK_MESSAGE)};
  {
    auto state = engine.state().lock();
    records::PersistentState next = *state;
    auto entry = next.installed.find(std::string(game_id));
    if (entry == next.installed.end())
      return Failure{std::string(GAME_NOT_INSTALLED_MESSAGE)};
    records::Installed& installed = entry->second;
    if (!installed.previous)
      return Failure{std::string(NO_PREVIOUS_VERSION_MESSAGE)};
    RETURN_IF_ERROR(engine::check_installed_record(engine, *installed.previous));
    RETURN_IF_ERROR(engine::verify_installed_version(engine, *installed.previous));
    // Must come before the swap, while current is still the release being left: with current B and
    // previous A, B's digest is stored, then A becomes current and B previous.
    if (installed.current)
      installed.skippedDigest = installed.current->archiveSha256;
    else
      installed.skippedDigest.reset();
    std::swap(installed.current, installed.previous);
    RETURN_IF_ERROR(engine::save_and_replace_state(engine, *state, std::move(next)));
  }
  return engine::build_state_view(engine);
}

}  // namespace vantmoor::maintenance
