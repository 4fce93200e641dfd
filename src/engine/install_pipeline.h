// Installing or updating a game: from the verified catalog's release to a
// verified version folder, its approval record and the rotated installed
// record (the former current version stays as the previous one).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "records/feed_records.h"
#include "records/state_view.h"

namespace vantmoor::engine {

// Room that must stay free on top of what an installation needs.
inline constexpr std::uint64_t FREE_SPACE_MARGIN = 134217728;

inline constexpr std::string_view CLOSE_GAME_TO_INSTALL_MESSAGE =
    "Close the game before installing or updating it";
inline constexpr std::string_view NO_CATALOG_MESSAGE = "Check for approved releases first";
inline constexpr std::string_view NO_PACKAGE_MESSAGE = "No approved package exists for this game";
inline constexpr std::string_view PACKAGE_DIGEST_MESSAGE =
    "Downloaded package failed SHA-256 verification. Nothing was installed.";
inline constexpr std::string_view GAME_STARTED_MESSAGE =
    "The game started during the update. Close it and retry.";

enum class PipelineMode { kInstall, kRepair };

// The first release whose id equals `game_id` byte for byte.
std::optional<records::Release> find_release_by_id(const std::vector<records::Release>& releases,
                                                   std::string_view game_id);

// The free-space check: fails with the "Not enough free space..." message
// when the package's missing bytes, the unpacked size and FREE_SPACE_MARGIN
// do not fit into what the data root's volume has free.
Result<void> check_free_space(const Engine& engine, const records::Release& release,
                              const std::filesystem::path& partial_file);

// The caller holds the operation guard and has cleared the cancel request.
// Install mode ends with the version folder in place, the approval record
// written and the state saved; repair mode checks the fresh copy and hands it
// to the repaired-version swap, writing no record. On failure, what stays on
// disk is the partial file, and, after some steps, the staging folder.
Result<void> run_install_pipeline(Engine& engine, const records::Release& release,
                                  std::string_view envelope, PipelineMode mode);

// The install_game command: checks, takes the release from the verified
// catalog (its envelope verified once more, clock included), runs the
// pipeline, and answers the state view. A pipeline failure marks the
// progress record failed or cancelled and becomes the last error.
EngineResult<records::StateView> install_game_task(Engine& engine, std::string_view game_id);

}  // namespace vantmoor::engine
