// Settling a folder move whose rename took effect but whose folder sync
// failed: the engine answers only what the disk holds, so such a move is
// either undone before a failure is answered, or kept and the operation goes on.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace vantmoor::engine {

enum class MoveOutcome { kMoved, kNotMoved };

// Where the entry is after `moved`, the result of moving `from` to `to`. A
// move that took effect but could not be synced is moved back (kNotMoved: the
// caller answers its failure, the disk as before); when the move back cannot
// happen either, the move stands (kMoved: the caller goes on as after a move
// that succeeded, its sync tried again by the next change in that folder).
MoveOutcome settle_move(const Result<void>& moved, const std::filesystem::path& from,
                        const std::filesystem::path& to);

}  // namespace vantmoor::engine
