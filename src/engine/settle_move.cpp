#include "engine/settle_move.h"

#include "platform/fs/file_system.h"

namespace vantmoor::engine {

MoveOutcome settle_move(const Result<void>& moved, const std::filesystem::path& from,
                        const std::filesystem::path& to) {
  if (moved)
    return MoveOutcome::kMoved;
  if (!moved.failure().is_not_durable())
    return MoveOutcome::kNotMoved;
  // A move back that takes effect undoes the move, synced or not.
  auto back = platform::move_directory(to, from);
  if (back || back.failure().is_not_durable())
    return MoveOutcome::kNotMoved;
  return MoveOutcome::kMoved;
}

}  // namespace vantmoor::engine
