/*
 * Joins the generated permission manifests with the built-in allow-list into one command
 * authority. A failure in either of those steps returns early, before the final build.
 */
#include "config/shell_command_authority.h"

#include <utility>

#include "config/allowed_shell_commands.h"
#include "config/permission_manifests.h"

namespace vantmoor::config {

Result<CommandAuthority> build_shell_command_authority() {
  ASSIGN_OR_RETURN(ManifestMap manifests, build_permission_manifests());
  ResolvedPermissions resolved;
  ASSIGN_OR_RETURN(resolved.allowed_commands, build_allowed_shell_commands());
  resolved.acl_for_app_commands = false;
  return build_command_authority(std::move(manifests), std::move(resolved));
}

}  // namespace vantmoor::config
