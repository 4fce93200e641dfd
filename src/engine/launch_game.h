// Starting an installed game. Nothing about the start is stored: whether a
// game runs is always found out afresh (engine/running_games.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "engine/engine.h"
#include "platform/process_spawn.h"
#include "records/feed_records.h"
#include "records/state_view.h"
#include "security/trust_policy.h"

namespace vantmoor::engine {

inline constexpr std::string_view GAME_ALREADY_RUNNING_MESSAGE = "The game is already running";
inline constexpr std::string_view INSTALL_GAME_FIRST_MESSAGE = "Install the game first";
inline constexpr std::string_view GAME_START_FAILED_PREFIX = "Game could not start: ";

// The launch_game command, under the operation guard: refuses a game that
// runs or has no current release, proves the installed record against its
// approval record and every file of its version folder, creates the game's
// data folder when missing and starts the game there. Answers the state view.
// A failed launch changes no record, file or progress; only parents of the
// data folder made before a failure stay.
EngineResult<records::StateView> launch_game_task(Engine& engine, std::string_view game_id);

// Starts the release's executable from `version_folder` with `data_folder`
// as its working folder and the game mark naming the release's id in its
// environment (see platform::start_detached_process), after the release
// rules. The program sees its path below the version folder as its
// own name. The executable is opened once and hashed through that
// descriptor: bytes that differ from the signed ones give
// INSTALLED_FILES_DAMAGED_MESSAGE and start nothing. A native program then
// starts from that descriptor (a name swapped afterwards changes nothing; a
// rewrite of the same file in place does); a script starts by its path, so a
// swap of the name after the check changes what runs. The data folder is
// entered through a descriptor; a link met on the way to it or to the
// program gives the link guard's message. Hands the process to a detached
// waiter thread and returns at once. When no thread can be made the game
// still runs and this succeeds: the child is collected by a later start
// instead.
EngineResult<void> spawn_game(const security::TrustPolicy& policy, const records::Release& release,
                              const std::filesystem::path& version_folder,
                              const std::filesystem::path& data_folder);

// Body of the waiter thread: collects the game when it ends; reports nothing
// and touches nothing of the engine.
void wait_for_game_exit(platform::ChildProcess child);

}  // namespace vantmoor::engine
