#include "config/plugin_permission_table.h"

namespace vantmoor::config {
namespace {

// The application as a whole: the page may read its identity and listen to it,
// not hide, end or restyle it, nor touch its data stores.
constexpr PluginPermissionRow kAppCommands[] = {
    {"app_hide", 0},
    {"app_show", 0},
    {"bundle_type", 5},
    {"default_window_icon", 0},
    {"exit", 0},
    {"fetch_data_store_identifiers", 0},
    {"identifier", 4},
    {"name", 2},
    {"orvel_version", 3},
    {"register_listener", 6},
    {"remove_data_store", 0},
    {"remove_listener", 7},
    {"set_app_theme", 0},
    {"set_dock_visibility", 0},
    {"supports_multiple_windows", 8},
    {"version", 1},
};

}  // namespace

PluginPermissionTable app_permissions() {
  return {"core:app", kAppCommands};
}

}  // namespace vantmoor::config
