/*
 * Supplies the permission rows of "core:tray", listed alphabetically, with default-group places 1
 * to 12 each used once; reordering the rows leaves those places unchanged.
 */
#include "config/plugin_permission_table.h"

namespace vantmoor::config {
namespace {

// Tray icons: all granted.
constexpr PluginPermissionRow kTrayCommands[] = {
    {"get_by_id", 2},
    {"new", 1},
    {"remove_by_id", 3},
    {"set_icon", 4},
    {"set_icon_as_template", 10},
    {"set_icon_with_as_template", 11},
    {"set_menu", 5},
    {"set_show_menu_on_left_click", 12},
    {"set_temp_dir_path", 9},
    {"set_title", 7},
    {"set_tooltip", 6},
    {"set_visible", 8},
};

}  // namespace

PluginPermissionTable tray_permissions() {
  return {"core:tray", kTrayCommands};
}

}  // namespace vantmoor::config
