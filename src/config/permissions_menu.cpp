/*
 * Supplies the permission rows for the plugin key "core:menu". Rows run alphabetically by command,
 * while the number carries the separate default-group order, so "new" comes first there although
 * it sits eighth here.
 */
#include "config/plugin_permission_table.h"

namespace vantmoor::config {
namespace {

// Native menus and their items: all granted, the macOS-only ones included.
constexpr PluginPermissionRow kMenuCommands[] = {
    {"append", 2},
    {"create_default", 10},
    {"get", 8},
    {"insert", 4},
    {"is_checked", 20},
    {"is_enabled", 15},
    {"items", 7},
    {"new", 1},
    {"popup", 9},
    {"prepend", 3},
    {"remove", 5},
    {"remove_at", 6},
    {"set_accelerator", 17},
    {"set_as_app_menu", 11},
    {"set_as_help_menu_for_nsapp", 19},
    {"set_as_window_menu", 12},
    {"set_as_windows_menu_for_nsapp", 18},
    {"set_checked", 21},
    {"set_enabled", 16},
    {"set_icon", 22},
    {"set_text", 14},
    {"text", 13},
};

}  // namespace

PluginPermissionTable menu_permissions() {
  // The result refers to the rows without copying them, which works because they have static
  // storage.
  return {"core:menu", kMenuCommands};
}

}  // namespace vantmoor::config
