// The shell plugin commands that the page in the main window may call: the
// allow-list resolved from the default groups that the root manifest grants.
#pragma once

#include <array>
#include <string_view>

#include "common/result.h"
#include "config/permission_records.h"

namespace vantmoor::config {

// "plugin:<plugin>|<command>" in ascending byte order: the commands of the
// nine granted default groups (app 8, event 4, image 5, menu 22, path 8,
// resources 1, tray 12, webview 4, window 28).
extern const std::array<std::string_view, 92> ALLOWED_SHELL_COMMAND_KEYS;

// Every key with one entry: the application's own content, in a window whose
// label matches MAIN_WINDOW_LABEL, no webview pattern, no scope.
Result<CommandAccessMap> build_allowed_shell_commands();

}  // namespace vantmoor::config
