// The game and version folders of an engine's data root, under the engine's
// trust policy (see storage/data_root_layout.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "engine/engine.h"
#include "records/feed_records.h"

namespace vantmoor::engine {

// data_root/games/<id> of a valid game identifier, after the link guard.
Result<std::filesystem::path> game_folder(const Engine& engine, std::string_view game_id);

// data_root/games/<id>/versions/<archiveSha256> of a release that passes the
// release rules, after the link guard. Creates nothing.
Result<std::filesystem::path> version_folder(const Engine& engine, const records::Release& release);

}  // namespace vantmoor::engine
