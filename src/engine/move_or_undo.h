// Moving a folder so that the engine answers only what the disk holds: a move
// whose rename took effect but whose folder sync failed is either undone
// before its failure is answered, or kept and the operation goes on.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace vantmoor::engine {

// Moves the folder `from` to `to` (which must not exist). A move that failed
// leaves the folder at `from` and gives `action` (one of storage's I/O texts)
// followed by the system's error text, or the link refusal alone. A move that
// took effect but could not be synced is moved back and answered the same
// way; when the move back cannot happen either, the move stands and counts as
// done (its sync tried again by the next change in that folder).
Result<void> move_or_undo(const std::filesystem::path& from, const std::filesystem::path& to,
                          std::string_view action);

}  // namespace vantmoor::engine
