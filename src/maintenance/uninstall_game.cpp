/*
 * Moves the versions folder aside, erases the installed record and leaves the rest to
 * recover_uninstall, so the saved record decides the outcome: while it exists the folder goes
 * back, once it is gone the folder is discarded. That recovery is called at three points: before
 * new work starts, after a failed save and after a successful one. The operation guard is held
 * throughout, and the ui lock is taken only once the files and the record are dealt with.
 */
#include "maintenance/uninstall_game.h"

#include <string>

#include "engine/game_paths.h"
#include "engine/installed_record.h"
#include "engine/move_or_undo.h"
#include "engine/operation_guard.h"
#include "engine/recover_uninstall.h"
#include "engine/running_games.h"
#include "engine/state_persistence.h"
#include "engine/state_view.h"
#include "platform/fault_point.h"
#include "platform/fs/file_system.h"
#include "storage/data_root_layout.h"
#include "storage/io_messages.h"
#include "storage/safe_removal.h"

namespace vantmoor::maintenance {

namespace fs = std::filesystem;

engine::EngineResult<records::StateView> uninstall_game_task(engine::Engine& engine,
                                                             std::string_view game_id,
                                                             std::string_view confirmed_digest) {
  ASSIGN_OR_RETURN(engine::OperationGuard guard, engine::begin_operation(engine));
  ASSIGN_OR_RETURN(records::Release current, engine::find_installed_game(engine, game_id));
  // The confirmation covers one exact release; if another has become current since, the task stops
  // before touching a file.
  if (confirmed_digest != current.archiveSha256)
    return Failure{std::string(INSTALLATION_CHANGED_MESSAGE)};
  ASSIGN_OR_RETURN(bool running, engine::is_game_running(engine, game_id));
  if (running)
    return Failure{std::string(CLOSE_GAME_TO_UNINSTALL_MESSAGE)};
  ASSIGN_OR_RETURN(const fs::path game, engine::game_folder(engine, game_id));
  // The record still exists, so an earlier interrupted attempt's set-aside
  // folder goes back first.
  RETURN_IF_ERROR(engine::recover_uninstall(engine, game));

  const fs::path versions = storage::versions_folder(game);
  const fs::path aside = storage::uninstall_folder(game);
  RETURN_IF_ERROR(storage::guard_launcher_path(versions));
  auto found = platform::inspect_entry(versions);
  if (found && found->has_value()) {
    RETURN_IF_ERROR(storage::guard_launcher_tree(versions));
    // Asked again because the game may have started since the first check, and the move follows
    // directly.
    ASSIGN_OR_RETURN(bool started, engine::is_game_running(engine, game_id));
    if (started)
      return Failure{std::string(GAME_STARTED_DURING_UNINSTALL_MESSAGE)};
    RETURN_IF_ERROR(engine::move_or_undo(versions, aside, storage::IO_SET_ASIDE_GAME_FILES));
    (void)platform::fault_point("uninstall.after_set_aside");
  }

  auto saved = engine::commit_state_change(engine, [&](records::PersistentState& state) {
    state.installed.erase(std::string(game_id));
  });
  if (!saved) {
    // The record stays, so the recovery moves the versions back.
    RETURN_IF_ERROR(engine::recover_uninstall(engine, game));
    // Reached only when the recovery succeeded; otherwise its failure is returned in place of the
    // save's.
    return std::move(saved).failure();
  }
  (void)platform::fault_point("uninstall.after_save");
  RETURN_IF_ERROR(engine::recover_uninstall(engine, game));
  {
    auto ui = engine.ui().lock();
    // A download of another game keeps its progress record.
    if (ui->download && ui->download->gameId == game_id)
      ui->download.reset();
  }
  return engine::build_state_view(engine);
}

}  // namespace vantmoor::maintenance
