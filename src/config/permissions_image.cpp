#include "config/plugin_permission_table.h"

namespace vantmoor::config {
namespace {

// Making and reading images: all granted.
constexpr PluginPermissionRow kImageCommands[] = {
    {"from_bytes", 2}, {"from_path", 3}, {"new", 1}, {"rgba", 4}, {"size", 5},
};

}  // namespace

PluginPermissionTable image_permissions() {
  return {"core:image", kImageCommands};
}

}  // namespace vantmoor::config
