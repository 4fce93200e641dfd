#include "engine/running_games.h"

#include <array>

#include "engine/game_paths.h"
#include "engine/path_text.h"
#include "security/text_rules.h"
#include "storage/data_root_layout.h"

namespace vantmoor::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVerbatimPrefix = R"(\\?\)";
constexpr std::string_view kSnapshotFailure = "Cannot list running processes: ";

}  // namespace

std::string normalize_process_path(const fs::path& path) {
  std::string text = path_text(path);
  for (char& c : text)
    if (c == '/')
      c = '\\';
  std::string_view rest = text;
  while (rest.starts_with(kVerbatimPrefix))
    rest.remove_prefix(kVerbatimPrefix.size());
  while (rest.ends_with('\\'))
    rest.remove_suffix(1);
  return security::ascii_lower(rest);
}

namespace {

// Where a process runs from: its executable, its working folder, and each
// argument that names a path, since an interpreter's executable is a system
// program and the game shows only in the script it was handed (`/bin/sh
// <version>/start.sh`) or the folder it runs in.
//
// An argument names a path when it holds a "/"; a relative one is read from
// the working folder. A bare word is as often a command, an option or a
// value, and a file it names lies in the working folder, which counts on its
// own; read as a path it would make a shell working in the versions folder
// itself ("bash") a game. Dots are resolved by name, so
// `../versions/<sha>/start.sh` from the data folder counts and
// `versions/../data/save` does not; no link lies on the way to a version
// folder, so the name is where the file is.
void add_paths_of(const platform::ProcessInfo& process, std::vector<std::string>& paths) {
  paths.push_back(normalize_process_path(process.executable));
  if (!process.working_folder.empty())
    paths.push_back(normalize_process_path(process.working_folder));
  for (const std::string& argument : process.arguments) {
    if (argument.find('/') == std::string::npos)
      continue;
    fs::path named(argument);
    if (named.is_relative()) {
      if (process.working_folder.empty())
        continue;  // nothing to read it from
      named = process.working_folder / named;
    }
    paths.push_back(normalize_process_path(named.lexically_normal()));
  }
}

}  // namespace

Result<std::vector<std::string>> running_process_paths(const platform::ProcessLister& processes) {
  auto snapshot = processes.snapshot();
  if (!snapshot)
    return Failure{std::string(kSnapshotFailure) + snapshot.error()};
  std::vector<std::string> paths;
  paths.reserve(snapshot->size() * 2);
  for (const platform::ProcessInfo& process : *snapshot)
    add_paths_of(process, paths);
  return paths;
}

bool started_from_game_folder(const std::vector<std::string>& paths, const fs::path& game) {
  // The separator after each folder name is part of the prefix, so a sibling
  // such as "versionsX", or the versions folder itself, never matches.
  const std::array<std::string, 2> prefixes = {
      normalize_process_path(storage::versions_folder(game)) + '\\',
      normalize_process_path(storage::runtime_folder(game)) + '\\',
  };
  for (const std::string& path : paths)
    for (const std::string& prefix : prefixes)
      if (path.starts_with(prefix))
        return true;
  return false;
}

Result<bool> is_running_from_game_folder(const platform::ProcessLister& processes,
                                         const fs::path& game) {
  ASSIGN_OR_RETURN(const std::vector<std::string> paths, running_process_paths(processes));
  return started_from_game_folder(paths, game);
}

EngineResult<bool> is_game_running(const Engine& engine, std::string_view game_id) {
  ASSIGN_OR_RETURN(const fs::path game, game_folder(engine, game_id));
  return is_running_from_game_folder(*engine.services().processes, game);
}

}  // namespace vantmoor::engine
