// The uninstall_game command: removes a game's installed versions and its
// installed record, never its player data. The versions folder is set aside
// as games/<id>/.uninstall-versions before the record goes, so that an
// interruption at any point is undone or completed by recover_uninstall.
#pragma once

#include <string_view>

#include "engine/engine.h"
#include "records/state_view.h"

namespace vantmoor::maintenance {

inline constexpr std::string_view INSTALLATION_CHANGED_MESSAGE =
    "The selected installation changed. Review and confirm uninstall again.";
inline constexpr std::string_view CLOSE_GAME_TO_UNINSTALL_MESSAGE =
    "Close the game before uninstalling it";
inline constexpr std::string_view GAME_STARTED_DURING_UNINSTALL_MESSAGE =
    "The game started during uninstall. Close it and retry.";

// Under the operation guard: `confirmed_digest` must equal the current
// release's archiveSha256 byte for byte. After success games/<id>/data, the
// approval records, partial downloads and the highest sequences remain; the
// game's entry and a progress record of that game are gone. A failed save
// moves the versions back (the installation is as before); a set-aside
// folder that cannot be deleted is deleted at the next open.
engine::EngineResult<records::StateView> uninstall_game_task(engine::Engine& engine,
                                                             std::string_view game_id,
                                                             std::string_view confirmed_digest);

}  // namespace vantmoor::maintenance
