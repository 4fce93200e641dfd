#include "engine/move_or_undo.h"

#include "platform/fs/file_system.h"
#include "storage/io_messages.h"

namespace vantmoor::engine {

Result<void> move_or_undo(const std::filesystem::path& from, const std::filesystem::path& to,
                          std::string_view action) {
  auto moved = platform::move_directory(from, to);
  if (moved)
    return success();
  if (moved.failure().is_not_durable()) {
    // A move back that takes effect undoes the move, synced or not.
    auto back = platform::move_directory(to, from);
    if (!back && !back.failure().is_not_durable())
      return success();
  }
  return storage::io_failure(action, moved.failure());
}

}  // namespace vantmoor::engine
