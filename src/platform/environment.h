// The process environment and the per-user folders derived from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantmoor::platform {

// The variable's value exactly as the environment holds it (an empty value
// is a value); none when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// Sets a variable that the web view's own processes read (they inherit the
// launcher's environment), unless the user has set it. Programs the launcher
// starts for the player do not get it (child_environment). Call it only while
// the process has a single thread: setenv races with every getenv.
void set_for_web_view_processes(const std::string& name, const std::string& value);

// Takes the game mark (game_mark.h) out of the launcher's own environment: a
// launcher that a game opened inherits the game's mark, and everything it
// starts without an environment of its own (the web view's processes) would
// pass for that game. Call it first thing at start-up, while the process has
// a single thread: unsetenv races with every getenv.
void drop_inherited_game_mark();

// The environment of a program the launcher starts: its own, less what
// set_for_web_view_processes added and less every game mark (game_mark.h),
// whoever set it; then `game_mark`, a whole "NAME=value" entry that the
// caller keeps alive, when it is not empty. Ends with a null pointer; the
// other entries are the environment's own strings.
std::vector<char*> child_environment(const std::string& game_mark = {});

// The per-user folder for application data: $XDG_DATA_HOME when it holds an
// absolute path, else $HOME/.local/share. Fails when neither gives one.
Result<std::filesystem::path> user_data_folder();

}  // namespace vantmoor::platform
