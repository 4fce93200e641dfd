#include "config/plugin_permission_table.h"

namespace vantmoor::config {
namespace {

// The shell's self-updater: defined, never granted to the page; the launcher
// drives updates through its own commands.
constexpr PluginPermissionRow kUpdaterCommands[] = {
    {"check", 1},
    {"download", 2},
    {"download_and_install", 4},
    {"install", 3},
};

}  // namespace

PluginPermissionTable updater_permissions() {
  return {"updater", kUpdaterCommands};
}

}  // namespace vantmoor::config
