// The command router: every request of the page that names no shell plugin
// comes here, on the shell's main thread.
#pragma once

#include "platform/web_view_shell.h"
#include "public_app/launcher_state.h"

namespace vantmoor::app {

// True when the name is one of the thirteen commands: the request then
// belongs to that command, which answers it exactly once, later, from the
// job pool. Never blocks. False when the name is unknown; the request is left
// unanswered for the caller.
bool route_command(LauncherState& state, platform::PageRequest& request);

// The whole dispatch of one page request from the main window: the command
// authority decides; the launcher's commands go to route_command, admitted
// shell commands to the shell's own answers, refusals are sent back.
void handle_page_request(LauncherState& state, platform::PageRequest request);

}  // namespace vantmoor::app
