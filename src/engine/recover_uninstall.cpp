/*
 * Settles an uninstallation that stopped midway. The set-aside folder is guarded and looked up
 * first; then the installed record decides whether it moves back to the versions folder or is
 * deleted.
 */
#include "engine/recover_uninstall.h"

#include <string>

#include "platform/fs/file_system.h"
#include "security/text_rules.h"
#include "storage/data_root_layout.h"
#include "storage/io_messages.h"
#include "storage/safe_removal.h"

namespace vantmoor::engine {

namespace fs = std::filesystem;

EngineResult<void> recover_uninstall(Engine& engine, const fs::path& game) {
  const fs::path aside = storage::uninstall_folder(game);
  RETURN_IF_ERROR(storage::guard_launcher_path(aside));
  // A failed inspection counts as no entry: the call succeeds and leaves whatever is there
  // untouched.
  auto entry = platform::inspect_entry(aside);
  if (!entry || !entry->has_value())
    return success();
  const std::string game_id = game.filename().string();
  if (game_id.empty() || !security::is_valid_utf8(game_id))
    return Failure{std::string(INVALID_RECOVERY_PATH_MESSAGE)};

  // The lock is a temporary that ends with this statement, so the state mutex is not held during
  // the move or removal below.
  const bool still_installed = engine.state().lock()->installed.contains(game_id);
  if (still_installed) {
    const fs::path versions = storage::versions_folder(game);
    RETURN_IF_ERROR(storage::guard_launcher_path(versions));
    // A move back that took effect unsynced is done: the versions are back.
    if (auto moved = platform::move_directory(aside, versions);
        !moved && !moved.failure().is_not_durable())
      return storage::io_failure(storage::IO_RESTORE_UNINSTALL, moved.failure());
    return success();
  }
  return storage::remove_staging_folder(game, aside);
}

}  // namespace vantmoor::engine
