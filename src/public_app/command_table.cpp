/*
 * Maps command names to the functions that run them. A row pairs a name with its argument keys and
 * with a job of one of two shapes: plain jobs get the engine by reference, launcher-update jobs
 * get the updater context and a shared engine pointer. Jobs read their arguments by position, so a
 * row's keys and its job's indexes must change together. Most results pass through two reply
 * writers, which turn success into JSON text and hand a failure on.
 */
#include "public_app/command_table.h"

#include <array>

#include "engine/feed_check.h"
#include "engine/install_pipeline.h"
#include "engine/launch_game.h"
#include "engine/save_settings.h"
#include "engine/state_view.h"
#include "engine/verify_game.h"
#include "maintenance/repair_game.h"
#include "maintenance/rollback_game.h"
#include "maintenance/uninstall_game.h"
#include "platform/open_folder.h"
#include "public_app/launcher_update_commands.h"
#include "public_app/state_view_response.h"

namespace vantmoor::app {

namespace {

// The table's rows hold spans over these arrays, not copies, so the arrays need static storage,
// which constexpr at namespace scope gives them.
constexpr std::array<ArgumentSpec, 1> kGameId{{{"gameId", ArgumentKind::kString}}};
// The order fixes the positions: gameId arrives as strings[0] and confirmedDigest as strings[1].
// Swapping them would pass the digest as the game.
constexpr std::array<ArgumentSpec, 2> kUninstall{
    {{"gameId", ArgumentKind::kString}, {"confirmedDigest", ArgumentKind::kString}}};
constexpr std::array<ArgumentSpec, 1> kSettings{{{"settings", ArgumentKind::kSettings}}};
constexpr std::array<ArgumentSpec, 2> kLauncherInstall{
    {{"expectedVersion", ArgumentKind::kString}, {"expectedDigest", ArgumentKind::kString}}};

JobResult get_state_job(engine::Engine& engine, const TakenArguments&) {
  return view_reply(engine::build_state_view(engine));
}

JobResult check_updates_job(engine::Engine& engine, const TakenArguments&) {
  return view_reply(engine::check_updates_task(engine));
}

JobResult install_game_job(engine::Engine& engine, const TakenArguments& args) {
  return view_reply(engine::install_game_task(engine, args.strings[0]));
}

JobResult launch_game_job(engine::Engine& engine, const TakenArguments& args) {
  return view_reply(engine::launch_game_task(engine, args.strings[0]));
}

JobResult save_settings_job(engine::Engine& engine, const TakenArguments& args) {
  // The optional is read without a check, so this job may only stand in a row whose arguments
  // include a kSettings key.
  return view_reply(engine::save_settings_task(engine, *args.settings));
}

JobResult repair_game_job(engine::Engine& engine, const TakenArguments& args) {
  return view_reply(maintenance::repair_game_task(engine, args.strings[0]));
}

JobResult uninstall_game_job(engine::Engine& engine, const TakenArguments& args) {
  return view_reply(maintenance::uninstall_game_task(engine, args.strings[0], args.strings[1]));
}

JobResult rollback_game_job(engine::Engine& engine, const TakenArguments& args) {
  return view_reply(maintenance::rollback_game_task(engine, args.strings[0]));
}

JobResult verify_game_job(engine::Engine& engine, const TakenArguments& args) {
  // Success carries no state view; the page gets only "null".
  return null_reply(engine::verify_game_task(engine, args.strings[0]));
}

// Shows the data root in the file manager; the view supplies the path, and a
// view failure starts nothing.
engine::EngineResult<void> open_data_folder_task(engine::Engine& engine) {
  ASSIGN_OR_RETURN(records::StateView view, engine::build_state_view(engine));
  return platform::open_folder_in_file_manager(view.dataRoot);
}

JobResult open_data_folder_job(engine::Engine& engine, const TakenArguments&) {
  return null_reply(open_data_folder_task(engine));
}

JobResult check_launcher_update_job(const UpdaterContext& app,
                                    const std::shared_ptr<engine::Engine>& engine,
                                    const TakenArguments&) {
  // Needs no reply writer, since check_launcher_update already returns a JobResult.
  return check_launcher_update(app, engine);
}

// Answers only when the installer could not be started: once it starts,
// the process ends.
JobResult install_launcher_update_job(const UpdaterContext& app,
                                      const std::shared_ptr<engine::Engine>& engine,
                                      const TakenArguments& args) {
  // strings[0] is expectedVersion and strings[1] expectedDigest, in the order of kLauncherInstall.
  return null_reply(install_launcher_update(app, engine, args.strings[0], args.strings[1]));
}

}  // namespace

JobResult view_reply(engine::EngineResult<records::StateView> view) {
  if (!view)
    return std::move(view).failure();
  return state_view_response(*view);
}

JobResult null_reply(engine::EngineResult<void> result) {
  if (!result)
    return std::move(result).failure();
  // The JSON literal as text, so the reply still parses as JSON.
  return std::string("null");
}

const std::vector<CommandSpec>& command_table() {
  // Built on the first call and never changed afterwards, so pointers from find_command stay valid
  // and threads can read it without a lock. A row has at most one of its two job pointers set;
  // cancel_download has neither, so callers must test a pointer before calling through it.
  static const std::vector<CommandSpec> table = {
      {"get_state", {}, get_state_job, nullptr},
      {"check_updates", {}, check_updates_job, nullptr},
      {"install_game", kGameId, install_game_job, nullptr},
      {"cancel_download", {}, nullptr, nullptr},
      {"verify_game", kGameId, verify_game_job, nullptr},
      {"repair_game", kGameId, repair_game_job, nullptr},
      {"uninstall_game", kUninstall, uninstall_game_job, nullptr},
      {"rollback_game", kGameId, rollback_game_job, nullptr},
      {"launch_game", kGameId, launch_game_job, nullptr},
      {"open_data_folder", {}, open_data_folder_job, nullptr},
      {"check_launcher_update", {}, nullptr, check_launcher_update_job},
      {"save_settings", kSettings, save_settings_job, nullptr},
      {"install_launcher_update", kLauncherInstall, nullptr, install_launcher_update_job},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : command_table())
    if (spec.name == name)
      return &spec;
  return nullptr;
}

}  // namespace vantmoor::app
