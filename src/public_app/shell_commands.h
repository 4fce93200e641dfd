// The shell's own commands ("plugin:<plugin>|<command>") that the command
// authority admits for the main window. This shell answers the one the page
// calls, the application-version query.
#pragma once

#include <string_view>

#include "platform/web_view_shell.h"

namespace vantmoor::app {

inline constexpr std::string_view APP_VERSION_COMMAND = "plugin:app|version";

// The version text for the version query; "Command <name> not found" for an
// admitted command this shell does not provide.
platform::CommandOutcome answer_shell_command(std::string_view command);

}  // namespace vantmoor::app
