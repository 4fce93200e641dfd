#include "config/plugin_permission_table.h"

namespace vantmoor::config {
namespace {

// Events between the page and the shell: all granted.
constexpr PluginPermissionRow kEventCommands[] = {
    {"emit", 3},
    {"emit_to", 4},
    {"listen", 1},
    {"unlisten", 2},
};

}  // namespace

PluginPermissionTable event_permissions() {
  return {"core:event", kEventCommands};
}

}  // namespace vantmoor::config
