#include "engine/launch_game.h"

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/game_paths.h"
#include "engine/installed_record.h"
#include "engine/operation_guard.h"
#include "engine/running_games.h"
#include "engine/state_view.h"
#include "engine/verify_installed.h"
#include "platform/fault_point.h"
#include "platform/fs/file_system.h"
#include "platform/fs/race_free_open.h"
#include "records/record_copy.h"
#include "security/release_rules.h"
#include "storage/data_root_layout.h"

namespace vantmoor::engine {

namespace fs = std::filesystem;

void wait_for_game_exit(platform::ChildProcess child) {
  child.wait();
}

namespace {

// The signed size and digest of the release's executable.
const records::ReleaseFile* executable_entry(const records::Release& release) {
  for (const records::ReleaseFile& file : release.files)
    if (file.path == release.executable)
      return &file;
  return nullptr;
}

// A link met on the way to the program or the data folder gives the link
// guard's message alone, as the guard itself would have.
Failure start_failure(const Failure& failure) {
  if (failure.is_link_refused())
    return failure;
  return Failure{std::string(GAME_START_FAILED_PREFIX) + failure.message};
}

}  // namespace

EngineResult<void> spawn_game(const security::TrustPolicy& policy, const records::Release& release,
                              const fs::path& version_folder, const fs::path& data_folder) {
  RETURN_IF_ERROR(security::validate_release(release, policy));
  const fs::path program = version_folder / release.executable;
  // A native program starts from the descriptor hashed here, so a file
  // swapped in under its name afterwards never runs (a rewrite of this same
  // file in place would). A script starts by its name, which is resolved
  // again at the start (platform::start_detached_process).
  auto opened = platform::open_program(program);
  if (!opened)
    return start_failure(opened.failure());
  const records::ReleaseFile* signed_file = executable_entry(release);
  if (signed_file == nullptr || opened->sha256 != signed_file->sha256 ||
      opened->size != signed_file->size)
    return Failure{std::string(INSTALLED_FILES_DAMAGED_MESSAGE)};
  auto folder = platform::open_working_folder(data_folder);
  if (!folder)
    return start_failure(folder.failure());
  // The mark names the game to every check, also of a launcher opened later,
  // for the game and whatever it starts (validate_release checked the id).
  auto child = platform::start_detached_process(*opened, {program.string()}, *folder, release.id);
  if (!child)
    return start_failure(child.failure());
  try {
    if (platform::fault_point("launch.start_waiter"))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(wait_for_game_exit, std::move(*child)).detach();
  } catch (const std::system_error&) {
    // The game runs either way; a child left without its waiter is handed
    // over to be collected by a later start (ChildProcess's destructor).
  }
  return success();
}

EngineResult<records::StateView> launch_game_task(Engine& engine, std::string_view game_id) {
  ASSIGN_OR_RETURN(OperationGuard guard, begin_operation(engine));
  ASSIGN_OR_RETURN(const bool running, is_game_running(engine, game_id));
  if (running)
    return Failure{std::string(GAME_ALREADY_RUNNING_MESSAGE)};

  std::optional<records::Release> current;
  {
    auto state = engine.state().lock();
    auto found = state->installed.find(std::string(game_id));
    if (found != state->installed.end() && found->second.current)
      current = records::clone_release(*found->second.current);
  }
  if (!current)
    return Failure{std::string(INSTALL_GAME_FIRST_MESSAGE)};
  const records::Release& release = *current;

  RETURN_IF_ERROR(check_installed_record(engine, release));
  RETURN_IF_ERROR(verify_installed_version(engine, release));
  ASSIGN_OR_RETURN(const fs::path version, version_folder(engine, release));
  ASSIGN_OR_RETURN(const fs::path game, game_folder(engine, game_id));
  const fs::path data = storage::data_folder(game);
  RETURN_IF_ERROR(storage::guard_launcher_path(data));
  RETURN_IF_ERROR(platform::make_directories(data));

  RETURN_IF_ERROR(spawn_game(trust_policy(engine.services()), release, version, data));
  return build_state_view(engine);
}

}  // namespace vantmoor::engine
