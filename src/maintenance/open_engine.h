// Opening the engine over a data root: the only way an Engine comes to be.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "engine/engine.h"
#include "engine/engine_services.h"

namespace vantmoor::maintenance {

inline constexpr std::string_view DATA_ROOT_NOT_ABSOLUTE_MESSAGE =
    "Launcher data directory must be absolute";
inline constexpr std::string_view INVALID_RELEASE_KEY_MESSAGE = "Invalid bundled release key";
inline constexpr std::string_view RELEASE_KEY_LENGTH_MESSAGE =
    "Release public key must be 32 bytes";
inline constexpr std::string_view DATA_ROOT_LOCKED_MESSAGE =
    "Another Vantmoor Games instance is using this data folder";
inline constexpr std::string_view STATE_TOO_LARGE_MESSAGE =
    "Launcher state exceeds its safety limit";
inline constexpr std::string_view STATE_DAMAGED_MESSAGE =
    "Launcher state is damaged. Keep state.json and your game data for recovery.";

// In order: the root must be absolute (begin with "/") and have no link on
// the way; it is created with its parents, made canonical and guarded again;
// the key text (white space trimmed) must be canonical Base64 of 32 bytes;
// launcher.lock is created when absent (never truncated) and locked
// exclusively without waiting; games, downloads and approvals are created;
// state.json is loaded (only its absence means a fresh start, which writes
// nothing), outdated endpoints are migrated (and then saved) and the
// settings validated; what a killed process left of the launcher's own
// file writes is settled (never failing the open), interrupted work is
// settled and the cached catalog restored. The first failure ends the open
// with its message; from the lock on, a failure releases the lock before
// returning. Nothing created is removed again.
Result<std::shared_ptr<engine::Engine>> open_engine(const std::filesystem::path& root,
                                                    std::string_view release_key_text,
                                                    engine::EngineServices services);

// The same with the shipped program's services.
Result<std::shared_ptr<engine::Engine>> open_engine(const std::filesystem::path& root,
                                                    std::string_view release_key_text);

}  // namespace vantmoor::maintenance
