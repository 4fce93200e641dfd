#include "config/plugin_permission_table.h"

namespace vantmoor::config {
namespace {

// Web views: the page may list them, read their position and size and toggle
// the developer tools; creating, closing, showing, hiding, moving, resizing,
// focusing, zooming, reparenting, colouring, printing and clearing are withheld.
constexpr PluginPermissionRow kWebviewCommands[] = {
    {"clear_all_browsing_data", 0},
    {"create_webview", 0},
    {"create_webview_window", 0},
    {"get_all_webviews", 1},
    {"internal_toggle_devtools", 4},
    {"print", 0},
    {"reparent", 0},
    {"set_webview_auto_resize", 0},
    {"set_webview_background_color", 0},
    {"set_webview_focus", 0},
    {"set_webview_position", 0},
    {"set_webview_size", 0},
    {"set_webview_zoom", 0},
    {"webview_close", 0},
    {"webview_hide", 0},
    {"webview_position", 2},
    {"webview_show", 0},
    {"webview_size", 3},
};

}  // namespace

PluginPermissionTable webview_permissions() {
  return {"core:webview", kWebviewCommands};
}

}  // namespace vantmoor::config
