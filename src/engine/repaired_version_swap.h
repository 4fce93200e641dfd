// The swap at the end of a repair: the damaged version folder is set aside,
// the freshly extracted and verified copy takes its name, and the set-aside
// folder is deleted (or put back when the swap fails).
#pragma once

#include <filesystem>

#include "common/result.h"
#include "engine/engine.h"
#include "records/feed_records.h"

namespace vantmoor::engine {

// `versions` is the game's versions folder, `target` the release's version
// folder and `staging` the verified fresh copy beside it.
Result<void> install_repaired_version(Engine& engine, const records::Release& release,
                                      const std::filesystem::path& versions,
                                      const std::filesystem::path& target,
                                      const std::filesystem::path& staging);

}  // namespace vantmoor::engine
