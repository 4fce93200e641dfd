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

Result<std::vector<std::string>> running_executables(const platform::ProcessLister& processes) {
  auto snapshot = processes.snapshot();
  if (!snapshot)
    return Failure{std::string(kSnapshotFailure) + snapshot.error()};
  std::vector<std::string> executables;
  executables.reserve(snapshot->size());
  for (const platform::ProcessInfo& process : *snapshot)
    executables.push_back(normalize_process_path(process.executable));
  return executables;
}

bool started_from_game_folder(const std::vector<std::string>& executables, const fs::path& game) {
  // The separator after each folder name is part of the prefix, so a sibling
  // such as "versionsX" never matches.
  const std::array<std::string, 2> prefixes = {
      normalize_process_path(storage::versions_folder(game)) + '\\',
      normalize_process_path(storage::runtime_folder(game)) + '\\',
  };
  for (const std::string& executable : executables)
    for (const std::string& prefix : prefixes)
      if (executable.starts_with(prefix))
        return true;
  return false;
}

Result<bool> is_running_from_game_folder(const platform::ProcessLister& processes,
                                         const fs::path& game) {
  ASSIGN_OR_RETURN(const std::vector<std::string> executables, running_executables(processes));
  return started_from_game_folder(executables, game);
}

EngineResult<bool> is_game_running(const Engine& engine, std::string_view game_id) {
  ASSIGN_OR_RETURN(const fs::path game, game_folder(engine, game_id));
  return is_running_from_game_folder(*engine.services().processes, game);
}

}  // namespace vantmoor::engine
