/*
 * Walks the game folders and settles what interrupted work left there, first the uninstallation of
 * a game and then the repair and staging folders among its versions. It stops at the first
 * failure.
 */
#include "maintenance/recover_interrupted_work.h"

#include <string>
#include <vector>

#include "engine/recover_uninstall.h"
#include "engine/repaired_version_swap.h"
#include "platform/fs/file_system.h"
#include "storage/data_root_layout.h"
#include "storage/safe_removal.h"

namespace vantmoor::maintenance {

namespace fs = std::filesystem;

namespace {

Result<void> recover_versions_folder(const fs::path& versions) {
  ASSIGN_OR_RETURN(std::vector<platform::DirectoryEntry> entries,
                   platform::list_directory(versions));
  // The listing was taken beforehand, so moving or deleting folders here does not disturb the
  // loop.
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string_view name = entry.name;
    if (name.starts_with(storage::REPAIR_PREFIX)) {
      // The text after the prefix names the version: ".repair-ab12" passes "ab12".
      RETURN_IF_ERROR(engine::recover_repair(versions, name.substr(storage::REPAIR_PREFIX.size())));
    } else if (name.starts_with(storage::STAGE_PREFIX)) {
      RETURN_IF_ERROR(storage::remove_staging_folder(versions, versions / entry.name));
    }
  }
  return success();
}

}  // namespace

engine::EngineResult<void> recover_interrupted_work(engine::Engine& engine) {
  const fs::path games = storage::games_folder(engine.data_root());
  ASSIGN_OR_RETURN(std::vector<platform::DirectoryEntry> entries, platform::list_directory(games));
  for (const platform::DirectoryEntry& entry : entries) {
    const fs::path game = games / entry.name;
    // The guard comes before the kind test, so a link among the games fails the recovery instead
    // of being skipped.
    RETURN_IF_ERROR(storage::guard_launcher_path(game));
    if (entry.kind != platform::EntryKind::kDirectory)
      continue;
    // This must precede the look at the versions folder, which it may put back; only then can
    // leftovers inside it be found.
    RETURN_IF_ERROR(engine::recover_uninstall(engine, game));
    const fs::path versions = storage::versions_folder(game);
    RETURN_IF_ERROR(storage::guard_launcher_path(versions));
    auto found = platform::inspect_entry(versions);
    if (!found || !*found || (*found)->kind != platform::EntryKind::kDirectory)
      continue;
    RETURN_IF_ERROR(recover_versions_folder(versions));
  }
  return success();
}

}  // namespace vantmoor::maintenance
