#include "config/plugin_permission_table.h"

namespace vantmoor::config {
namespace {

// Shell-side resources held for the page: closing one is granted.
constexpr PluginPermissionRow kResourcesCommands[] = {
    {"close", 1},
};

}  // namespace

PluginPermissionTable resources_permissions() {
  return {"core:resources", kResourcesCommands};
}

}  // namespace vantmoor::config
