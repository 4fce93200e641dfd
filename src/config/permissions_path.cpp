/*
 * Supplies the permission rows of "core:path"; default-group places 1 to 8 are each used once,
 * independently of the order of the rows.
 */
#include "config/plugin_permission_table.h"

namespace vantmoor::config {
namespace {

// Path text operations: all granted.
constexpr PluginPermissionRow kPathCommands[] = {
    {"basename", 7}, {"dirname", 5},   {"extname", 6}, {"is_absolute", 8},
    {"join", 4},     {"normalize", 3}, {"resolve", 2}, {"resolve_directory", 1},
};

}  // namespace

PluginPermissionTable path_permissions() {
  return {"core:path", kPathCommands};
}

}  // namespace vantmoor::config
