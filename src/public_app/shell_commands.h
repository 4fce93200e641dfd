// The shell's own commands ("plugin:<plugin>|<command>") that the page may
// call. The launcher's page calls one: the application-version query.
#pragma once

#include <string_view>

#include "platform/web_view_shell.h"

namespace vantmoor::app {

inline constexpr std::string_view SHELL_COMMAND_PREFIX = "plugin:";
inline constexpr std::string_view APP_VERSION_COMMAND = "plugin:app|version";

// The answer to a shell command of the main window's page: the version text
// for the version query, "Command <name> not allowed by ACL" for every other.
platform::CommandOutcome answer_shell_command(std::string_view command);

}  // namespace vantmoor::app
