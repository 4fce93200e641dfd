// The decision the shell takes for every command request of a page: hand it
// to the launcher's router, run a shell plugin command, or refuse it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_authority.h"

namespace vantmoor::config {

// Requests whose name begins with this name a shell plugin command: "plugin:<plugin>|<command>".
inline constexpr std::string_view SHELL_COMMAND_PREFIX = "plugin:";

// The launcher's own commands, served by its router.
inline constexpr std::array<std::string_view, 13> LAUNCHER_COMMANDS = {
    "get_state",
    "check_updates",
    "install_game",
    "cancel_download",
    "verify_game",
    "repair_game",
    "uninstall_game",
    "rollback_game",
    "launch_game",
    "open_data_folder",
    "check_launcher_update",
    "save_settings",
    "install_launcher_update",
};

// "Command <command> not allowed by ACL"
std::string command_not_allowed_message(std::string_view command);
// "Command <command> not found"
std::string command_not_found_message(std::string_view command);

struct PageRequestDecision {
  enum class Route {
    kAppRouter,     // one of the launcher's own commands: hand it to the router
    kShellCommand,  // a shell plugin command the authority admits
    kRefused,       // reject the page's call with `refusal`
  };
  Route route = Route::kRefused;
  std::string refusal;
  std::vector<AccessGrant> grants;  // for kShellCommand: the admitting entries
};

// Decides the request `command` (as the page named it) from the page shown in
// the window labelled `window_label`; `from_own_page` tells whether that page
// is the application's own content. The webview is taken to carry its
// window's label. A page that is not the application's own is checked against
// the authority for every command, the launcher's own included.
PageRequestDecision decide_page_request(const CommandAuthority& authority, std::string_view command,
                                        std::string_view window_label, bool from_own_page);

}  // namespace vantmoor::config
