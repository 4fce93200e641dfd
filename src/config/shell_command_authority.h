// The command authority of the launcher's shell, as built into the program.
#pragma once

#include "common/result.h"
#include "config/command_authority.h"

namespace vantmoor::config {

// The twelve manifests, the allow-list of the main window, nothing denied, no
// scopes, and the launcher's own commands outside the lists. Fails only when a
// built-in table or pattern is broken.
Result<CommandAuthority> build_shell_command_authority();

}  // namespace vantmoor::config
