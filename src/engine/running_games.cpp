#include "engine/running_games.h"

#include <array>
#include <optional>

#include "engine/game_paths.h"
#include "platform/current_process.h"
#include "storage/data_root_layout.h"

namespace vantmoor::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSnapshotFailure = "Cannot list running processes: ";

// The folders whose processes are the game's: each as the text a path inside
// it begins with (its bytes and one "/"), so that a sibling such as
// "versionsX", or the versions folder itself, never matches; and the
// runtime folder as it is, a working folder a marked process may hold.
struct GameFolders {
  std::array<std::string, 2> insides;
  std::string runtime;
};

std::string without_trailing_slashes(const fs::path& folder) {
  std::string text = folder.lexically_normal().native();
  while (text.size() > 1 && text.ends_with('/'))
    text.pop_back();
  return text;
}

bool lies_in(const fs::path& path, const GameFolders& folders) {
  for (const std::string& prefix : folders.insides)
    if (path.native().starts_with(prefix))
      return true;
  return false;
}

// Inside the game's folders, or the runtime folder itself, which a program
// of the game may well work in; the versions folder itself holds every
// version and is no game's place to work.
bool lies_in_or_is_runtime(const fs::path& path, const GameFolders& folders) {
  return lies_in(path, folders) || path.native() == folders.runtime;
}

// An address such as "https://host/page" or "file:///x" names no file of the
// working folder: its text before the first "/" ends in ":".
bool is_address(std::string_view argument) {
  const std::size_t slash = argument.find('/');
  return slash != std::string_view::npos && slash > 0 && argument[slash - 1] == ':';
}

// The path an argument names: one holding a "/" that is neither an option
// nor an address. A relative one is read from the working folder, and left
// out when that is unknown. Dots are resolved by name: no link lies on the
// way to a version folder, so the name is where the file is.
std::optional<fs::path> path_named_by(const std::string& argument, const fs::path& working_folder) {
  if (argument.starts_with('-') || argument.find('/') == std::string::npos || is_address(argument))
    return std::nullopt;
  fs::path named(argument);
  if (named.is_relative()) {
    if (working_folder.empty())
      return std::nullopt;
    named = working_folder / named;
  }
  return named.lexically_normal();
}

// Whether any argument after the program's name names a path in the game's
// folders. The script an interpreter runs may follow options that take a
// value ("python3 -X utf8 <version>/x.py"), or a wrapper may run first with
// the interpreter and its script as arguments ("sh <shim> python3 <script>"),
// so no one place among the arguments is the script's.
bool names_a_game_path(const platform::ProcessInfo& process, const GameFolders& folders) {
  const std::vector<std::string>& arguments = process.arguments;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::optional<fs::path> named = path_named_by(arguments[i], process.working_folder);
    if (named && lies_in_or_is_runtime(*named, folders))
      return true;
  }
  return false;
}

bool is_game_process(const platform::ProcessInfo& process, const GameFolders& folders,
                     std::string_view game_id, std::uint32_t self) {
  // A native game and its native children, however they were started.
  if (lies_in(process.executable, folders))
    return true;
  // Anything else only when started for this game (or by what was), never
  // the launcher itself: an interpreter running the game's script, or a
  // program the game's start script started in its folder. A pager, editor,
  // terminal or file manager the player opened on the game's files carries
  // no mark, whatever it names.
  if (process.game_mark != game_id || process.pid == self)
    return false;
  if (!process.working_folder.empty() && lies_in_or_is_runtime(process.working_folder, folders))
    return true;
  return names_a_game_path(process, folders);
}

}  // namespace

Result<std::vector<platform::ProcessInfo>> running_processes(
    const platform::ProcessLister& processes) {
  auto snapshot = processes.snapshot();
  if (!snapshot)
    return Failure{std::string(kSnapshotFailure) + snapshot.error()};
  return std::move(*snapshot);
}

bool started_from_game_folder(const std::vector<platform::ProcessInfo>& processes,
                              const fs::path& game) {
  const std::string runtime = without_trailing_slashes(storage::runtime_folder(game));
  const GameFolders folders = {
      .insides = {without_trailing_slashes(storage::versions_folder(game)) + '/', runtime + '/'},
      .runtime = runtime,
  };
  const std::string game_id = game.filename().native();
  const std::uint32_t self = platform::current_process_id();
  for (const platform::ProcessInfo& process : processes)
    if (is_game_process(process, folders, game_id, self))
      return true;
  return false;
}

Result<bool> is_running_from_game_folder(const platform::ProcessLister& processes,
                                         const fs::path& game) {
  ASSIGN_OR_RETURN(const std::vector<platform::ProcessInfo> snapshot, running_processes(processes));
  return started_from_game_folder(snapshot, game);
}

EngineResult<bool> is_game_running(const Engine& engine, std::string_view game_id) {
  ASSIGN_OR_RETURN(const fs::path game, game_folder(engine, game_id));
  return is_running_from_game_folder(*engine.services().processes, game);
}

}  // namespace vantmoor::engine
