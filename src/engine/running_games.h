// Whether a game runs, found out afresh from the running processes at every
// call; nothing about started games is stored.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/engine.h"
#include "platform/process_lister.h"

namespace vantmoor::engine {

// The comparison form of a path: lossy UTF-8 text, "/" turned into "\",
// every leading "\\?\" removed, trailing "\" removed, ASCII letters lower-cased.
std::string normalize_process_path(const std::filesystem::path& path);

// The paths the processes of one fresh snapshot run from, in comparison
// form: each one's executable, its working folder, and each of its
// arguments that holds a "/" (a relative one read from its working folder,
// and left out when that folder is unknown), with "." and ".." resolved by
// name. A game run by an interpreter is found by its script among the
// arguments or by the folder it runs in. A snapshot that cannot be taken at
// all is a failure.
Result<std::vector<std::string>> running_process_paths(const platform::ProcessLister& processes);

// True when one of `paths` (comparison forms) lies inside the game's
// versions folder or its diagnostics/runtime folder; `game` is games/<id>.
bool started_from_game_folder(const std::vector<std::string>& paths,
                              const std::filesystem::path& game);

// True when a process of a fresh snapshot runs from inside the game's
// versions folder (version, staging and set-aside folders alike) or its
// diagnostics/runtime folder (see running_process_paths). `game` is the game
// folder (games/<id>). A snapshot that cannot be taken at all is a failure,
// never "not running".
Result<bool> is_running_from_game_folder(const platform::ProcessLister& processes,
                                         const std::filesystem::path& game);

// Whether a process of the game's own folders runs now: a fresh snapshot of
// the engine's process lister at every call. Takes no engine lock.
// Messages: those of game_folder, and a snapshot that fails.
EngineResult<bool> is_game_running(const Engine& engine, std::string_view game_id);

}  // namespace vantmoor::engine
