// Whether a game runs, found out afresh from the running processes at every
// call; nothing about started games is stored.
//
// A game's processes: any process whose executable lies in the game's own
// folders (its versions folder, staging and set-aside folders included, and
// its diagnostics/runtime folder), and any process carrying the game's mark
// (the launcher started it for the game, or it descends from one) whose
// working folder, or any argument after its name that names a path, lies
// there (the runtime folder itself included). Another program that merely
// names a game's file or works in its folder is not the game. Paths compare
// byte for byte.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/engine.h"
#include "platform/process_lister.h"

namespace vantmoor::engine {

// One fresh snapshot of the running processes; one that cannot be taken at
// all is a failure.
Result<std::vector<platform::ProcessInfo>> running_processes(
    const platform::ProcessLister& processes);

// True when one of `processes` is the game's (see above); `game` is the game
// folder games/<id>, whose processes carry the mark <id>. The calling
// process itself counts by its executable alone.
bool started_from_game_folder(const std::vector<platform::ProcessInfo>& processes,
                              const std::filesystem::path& game);

// started_from_game_folder over a fresh snapshot. A snapshot that cannot be
// taken at all is a failure, never "not running".
Result<bool> is_running_from_game_folder(const platform::ProcessLister& processes,
                                         const std::filesystem::path& game);

// Whether a process of the game runs now: a fresh snapshot of the engine's
// process lister at every call. Takes no engine lock.
// Messages: those of game_folder, and a snapshot that fails.
EngineResult<bool> is_game_running(const Engine& engine, std::string_view game_id);

}  // namespace vantmoor::engine
