// The setup step: chooses the data root, opens the engine and registers it
// as the state every command finds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "public_app/launcher_state.h"

namespace vantmoor::app {

inline constexpr std::string_view DATA_ROOT_VARIABLE = "VANTMOOR_DATA_ROOT";

// The data root: the variable's value unchanged when it is set (empty
// included; the engine checks it), else the per-user folder joined with the
// application identifier. The per-user folder is resolved either way, and
// its failure wins even over a set variable.
Result<std::filesystem::path> choose_data_root(const std::optional<std::string>& variable,
                                               const Result<std::filesystem::path>& user_folder,
                                               std::string_view app_identifier);

// Runs once on the main thread before any request is handled. Failure: the
// engine's message unchanged, or the folder-resolution text.
Result<void> setup_launcher_state(LauncherState& state, std::string_view app_identifier);

}  // namespace vantmoor::app
