// The rollback_game command: the previous version becomes current again and
// the version left behind is remembered as skipped, so the automatic update
// does not bring it straight back. Only the installed record changes.
#pragma once

#include <string_view>

#include "engine/engine.h"
#include "records/state_view.h"

namespace vantmoor::maintenance {

inline constexpr std::string_view CLOSE_GAME_TO_ROLL_BACK_MESSAGE =
    "Close the game before rolling back";
inline constexpr std::string_view GAME_NOT_INSTALLED_MESSAGE = "Game is not installed";
inline constexpr std::string_view NO_PREVIOUS_VERSION_MESSAGE =
    "No previous working version is available";

// Under the operation guard, with the state mutex held from the lookup to
// the save: the previous release must prove its approval record and its
// folder; then current and previous change places and skippedDigest becomes
// the digest left (none without a current release). A failed save changes
// nothing in memory or on disk. No folder is touched.
engine::EngineResult<records::StateView> rollback_game_task(engine::Engine& engine,
                                                            std::string_view game_id);

}  // namespace vantmoor::maintenance
