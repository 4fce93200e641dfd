// The repair_game command: a version whose folder no longer matches its
// signed inventory is downloaded again, extracted, verified and swapped in
// place of the damaged folder. The installed record, its approval record and
// state.json never change: the repaired version is the same signed release.
#pragma once

#include <string_view>

#include "engine/engine.h"
#include "records/state_view.h"

namespace vantmoor::maintenance {

inline constexpr std::string_view CLOSE_GAME_TO_REPAIR_MESSAGE = "Close the game before repair";
inline constexpr std::string_view RELEASE_NOT_IN_CATALOG_MESSAGE =
    "This installed release is absent from the current signed catalog. Check for updates or "
    "restore your previous version.";

// Under the operation guard. An intact version answers the state view at
// once, downloading and changing nothing. Otherwise the current release must
// be in the verified catalog, whose envelope is verified again (clock
// included); the install pipeline runs in repair mode. Its failure sets the
// progress record to "failed" (also after a cancel request) without touching
// the last error; success sets it to "complete".
engine::EngineResult<records::StateView> repair_game_task(engine::Engine& engine,
                                                          std::string_view game_id);

}  // namespace vantmoor::maintenance
