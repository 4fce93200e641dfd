// The swap at the end of a repair: the damaged version folder is set aside as
// versions/.repair-<archiveSha256>, the freshly extracted and verified copy
// takes its name, and the set-aside folder is deleted (or put back when the
// swap fails). recover_repair settles a swap that stopped in the middle.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "engine/engine.h"
#include "records/feed_records.h"

namespace vantmoor::engine {

inline constexpr std::string_view MALFORMED_REPAIR_FOLDER_MESSAGE =
    "Malformed repair recovery directory";
inline constexpr std::string_view CLOSE_GAME_TO_REPLACE_MESSAGE =
    "Close the game before replacing its files";

// `versions` is the game's versions folder, `target` the release's version
// folder and `staging` the verified fresh copy beside it. On success the
// target holds the fresh copy and no set-aside folder is left. Failures
// before the damaged folder moves leave it in place with the staging folder;
// a failed move-in puts it back ("Cannot install repaired version: ...") or,
// when even that fails, leaves it set aside for the next open. Every rename
// refuses to replace an existing entry.
Result<void> install_repaired_version(Engine& engine, const records::Release& release,
                                      const std::filesystem::path& versions,
                                      const std::filesystem::path& target,
                                      const std::filesystem::path& staging);

// For versions/.repair-<digest> (digest: 64 hex digits of either case, else
// MALFORMED_REPAIR_FOLDER_MESSAGE): nothing when it is absent; moved back to
// versions/<digest> when that folder is missing (the swap stopped before the
// fresh copy arrived); deleted when it exists (the swap completed).
Result<void> recover_repair(const std::filesystem::path& versions, std::string_view digest);

}  // namespace vantmoor::engine
