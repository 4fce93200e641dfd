/*
 * Repairs an installed version in place. Cheap refusals come first: a running game, an unknown
 * one, or a version that is already intact. Only a damaged version needs the catalog, whose
 * envelope is verified again and must still list the release before the pipeline runs. The
 * operation guard is held throughout, and progress is written only once the pipeline has ended
 * here.
 */
#include "maintenance/repair_game.h"

#include <optional>
#include <string>

#include "engine/game_paths.h"
#include "engine/install_pipeline.h"
#include "engine/installed_record.h"
#include "engine/operation_guard.h"
#include "engine/running_games.h"
#include "engine/stage_control.h"
#include "engine/state_view.h"
#include "engine/verify_installed.h"
#include "records/record_copy.h"
#include "security/envelope_verification.h"
#include "storage/data_root_layout.h"

namespace vantmoor::maintenance {

namespace {

// Whether the installed version's folder holds exactly its signed files; any
// fault, the folder's rules and guard included, means it needs the repair.
bool is_intact(const engine::Engine& engine, const records::Release& release) {
  // A folder that cannot be resolved gives false before its value is used. The verification's
  // error is reduced to false as well, so its message never reaches the caller.
  auto folder = engine::version_folder(engine, release);
  return folder && engine::verify_version_folder(engine::verification_stage_control(engine),
                                                 release.files, *folder);
}

}  // namespace

engine::EngineResult<records::StateView> repair_game_task(engine::Engine& engine,
                                                          std::string_view game_id) {
  ASSIGN_OR_RETURN(engine::OperationGuard guard, engine::begin_operation(engine));
  ASSIGN_OR_RETURN(bool running, engine::is_game_running(engine, game_id));
  if (running)
    return Failure{std::string(CLOSE_GAME_TO_REPAIR_MESSAGE)};
  ASSIGN_OR_RETURN(records::Release release, engine::find_installed_game(engine, game_id));
  if (is_intact(engine, release))
    return engine::build_state_view(engine);

  // Each lock lasts only for its own statement, so the two are never held together, nor during the
  // signature check and the download below.
  const std::string channel = engine.state().lock()->settings.channel;
  const engine::SharedCatalog catalog = engine.ui().lock()->catalog;
  if (!catalog)
    return Failure{std::string(engine::NO_CATALOG_MESSAGE)};
  // The expected channel is the one in the settings now, so a catalog held from before a channel
  // change does not pass for the new one.
  ASSIGN_OR_RETURN(records::Manifest manifest,
                   security::verify_envelope(
                       catalog->envelope, engine.release_key(),
                       security::EnvelopeCheck{.expected_channel = channel, .check_clock = true},
                       *engine.services().clock, engine::trust_policy(engine.services())));
  bool listed = false;
  for (const records::Release& offered : manifest.games) {
    // The installed release is compared as a record, not by identifier alone: a catalog that
    // offers only another version of the same game does not permit a repair.
    if (records::release_equals(offered, release)) {
      listed = true;
      break;
    }
  }
  if (!listed)
    return Failure{std::string(RELEASE_NOT_IN_CATALOG_MESSAGE)};

  // A cancel request left from an earlier operation would otherwise stop this pipeline. Clearing
  // it under the guard cannot affect another guarded operation.
  engine.clear_cancel();
  auto repaired = engine::run_install_pipeline(engine, release, catalog->envelope,
                                               engine::PipelineMode::kRepair);
  if (!repaired) {
    // The error text is read for the progress record before the failure is moved out to the
    // caller.
    engine::set_progress(engine, release, records::PHASE_FAILED, 0, release.archiveSize,
                         repaired.error());
    return std::move(repaired).failure();
  }
  // Done and total are both the archive size, so the progress reads as full.
  engine::set_progress(engine, release, records::PHASE_COMPLETE, release.archiveSize,
                       release.archiveSize, engine::PROGRESS_REPAIR_COMPLETE);
  return engine::build_state_view(engine);
}

}  // namespace vantmoor::maintenance
