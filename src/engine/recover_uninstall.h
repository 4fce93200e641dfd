// Settling a game's versions folder that an uninstallation set aside as
// games/<id>/.uninstall-versions: the installed record decides whether the
// uninstallation completed.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "engine/engine.h"

namespace vantmoor::engine {

inline constexpr std::string_view INVALID_RECOVERY_PATH_MESSAGE = "Invalid recovery path";

// For the game folder `game`: nothing when no .uninstall-versions exists
// there; moved back to `versions` (never replacing one: "Cannot restore
// interrupted uninstall: ...") while the game still has an installed
// record; deleted through the guarded removal once the record is gone.
// Takes the state mutex only to look the record up.
EngineResult<void> recover_uninstall(Engine& engine, const std::filesystem::path& game);

}  // namespace vantmoor::engine
