/*
 * Reads and changes the process environment and builds the filtered one for started programs. The
 * two halves share a list of names: set_for_web_view_processes records what it added, and
 * child_environment leaves those entries out again. The list has no lock, so additions must be
 * over before other threads read it.
 */
#include <cstdlib>
#include <cstring>

#include "platform/environment.h"
#include "platform/game_mark.h"

extern char** environ;

namespace vantmoor::platform {
namespace {

// Written only while the process has a single thread, read after.
std::vector<std::string>& names_for_web_view_processes() {
  static std::vector<std::string> names;
  return names;
}

// The '=' test stops a name from matching a longer one: "HOME" matches "HOME=/x" but not
// "HOMEPAGE=/x". It is evaluated only after the whole name matched, so it stays within the entry.
bool names_variable(const char* entry, const std::string& name) {
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

void set_for_web_view_processes(const std::string& name, const std::string& value) {
  // A variable that was already set is not recorded either, so started programs still receive the
  // user's value.
  if (std::getenv(name.c_str()) != nullptr)
    return;
  if (::setenv(name.c_str(), value.c_str(), /*overwrite=*/0) == 0)
    names_for_web_view_processes().push_back(name);
}

void drop_inherited_game_mark() {
  ::unsetenv(std::string(kGameMarkVariable).c_str());
}

std::vector<char*> child_environment(const std::string& game_mark) {
  static const std::string mark_name(kGameMarkVariable);
  std::vector<char*> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // A mark the launcher itself was started with would make anything it
    // starts pass for that game.
    bool left_out = names_variable(*entry, mark_name);
    for (const std::string& name : names_for_web_view_processes())
      left_out = left_out || names_variable(*entry, name);
    if (!left_out)
      entries.push_back(*entry);
  }
  // Only the pointer is stored, so a temporary string passed here would leave it dangling.
  if (!game_mark.empty())
    entries.push_back(const_cast<char*>(game_mark.c_str()));
  entries.push_back(nullptr);
  return entries;
}

Result<std::filesystem::path> user_data_folder() {
  // Relative values are ignored, as the base-directory convention asks.
  if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
    return std::filesystem::path(*xdg);
  // Reached when XDG_DATA_HOME is unset, empty or relative; a HOME of "/home/u" gives
  // "/home/u/.local/share".
  if (auto home = environment_variable("HOME"); home && !home->empty() && (*home)[0] == '/')
    return std::filesystem::path(*home) / ".local" / "share";
  return Failure{
      "the local application data folder could not be resolved: neither XDG_DATA_HOME nor HOME is "
      "an absolute path"};
}

}  // namespace vantmoor::platform
