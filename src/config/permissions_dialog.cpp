#include "config/plugin_permission_table.h"

namespace vantmoor::config {
namespace {

// Native dialogs: defined, never granted to the page. "ask" and "confirm" are
// permissions for the "message" command.
constexpr PluginPermissionRow kDialogCommands[] = {
    {"message", 0, "ask"}, {"message", 0, "confirm"}, {"message", 1}, {"open", 3}, {"save", 2},
};

}  // namespace

PluginPermissionTable dialog_permissions() {
  return {"dialog", kDialogCommands};
}

}  // namespace vantmoor::config
