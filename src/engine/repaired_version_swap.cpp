#include "engine/repaired_version_swap.h"

#include <string>

#include "engine/move_or_undo.h"
#include "engine/running_games.h"
#include "platform/fault_point.h"
#include "platform/fs/file_system.h"
#include "storage/data_root_layout.h"
#include "storage/io_messages.h"
#include "storage/safe_removal.h"

namespace vantmoor::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDigestLength = 64;

bool is_hex_digest(std::string_view digest) {
  if (digest.size() != kDigestLength)
    return false;
  for (char c : digest) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex)
      return false;
  }
  return true;
}

// Whether an entry exists there; a path that cannot be examined counts as
// absent, as the swap's recovery rules have it.
bool can_examine(const fs::path& path) {
  auto entry = platform::inspect_entry(path);
  return entry && entry->has_value();
}

}  // namespace

Result<void> recover_repair(const fs::path& versions, std::string_view digest) {
  if (!is_hex_digest(digest))
    return Failure{std::string(MALFORMED_REPAIR_FOLDER_MESSAGE)};
  const fs::path aside = versions / (std::string(storage::REPAIR_PREFIX) + std::string(digest));
  RETURN_IF_ERROR(storage::guard_launcher_path(aside));
  if (!can_examine(aside))
    return success();
  const fs::path version = versions / std::string(digest);
  RETURN_IF_ERROR(storage::guard_launcher_path(version));
  if (!can_examine(version)) {
    // Set aside, but the fresh copy never arrived: the damaged copy goes back.
    // A move back that took effect unsynced is done: the swap is undone.
    if (auto moved = platform::move_directory(aside, version);
        !moved && !moved.failure().is_not_durable())
      return storage::io_failure(storage::IO_RECOVER_REPAIR, moved.failure());
    return success();
  }
  return storage::remove_staging_folder(versions, aside);
}

Result<void> install_repaired_version(Engine& engine, const records::Release& release,
                                      const fs::path& versions, const fs::path& target,
                                      const fs::path& staging) {
  const fs::path aside = versions / (std::string(storage::REPAIR_PREFIX) + release.archiveSha256);
  RETURN_IF_ERROR(recover_repair(versions, release.archiveSha256));
  const bool damaged_present = can_examine(target);
  if (damaged_present)
    RETURN_IF_ERROR(storage::guard_launcher_tree(target));
  ASSIGN_OR_RETURN(bool running, is_game_running(engine, release.id));
  if (running)
    return Failure{std::string(CLOSE_GAME_TO_REPLACE_MESSAGE)};
  if (damaged_present) {
    RETURN_IF_ERROR(move_or_undo(target, aside, storage::IO_SET_ASIDE_DAMAGED));
    (void)platform::fault_point("repair.after_set_aside");
  }
  if (auto moved = move_or_undo(staging, target, storage::IO_INSTALL_REPAIRED); !moved) {
    // The target is missing again, so the recovery moves the damaged copy back.
    RETURN_IF_ERROR(recover_repair(versions, release.archiveSha256));
    return moved;
  }
  (void)platform::fault_point("repair.after_swap");
  return recover_repair(versions, release.archiveSha256);
}

}  // namespace vantmoor::engine
