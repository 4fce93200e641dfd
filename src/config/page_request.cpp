/*
 * Sorts a page's command request into one of three routes. A name with the shell prefix is settled
 * by the authority alone, and its grants travel on with the decision. Any other name consults the
 * authority only when the page's origin or the authority's setting calls for it, and must then be
 * in the launcher's own list.
 */
#include "config/page_request.h"

#include <algorithm>
#include <utility>

namespace vantmoor::config {
namespace {

PageRequestDecision refused(std::string text) {
  return {PageRequestDecision::Route::kRefused, std::move(text), {}};
}

bool is_launcher_command(std::string_view command) {
  return std::find(LAUNCHER_COMMANDS.begin(), LAUNCHER_COMMANDS.end(), command) !=
         LAUNCHER_COMMANDS.end();
}

}  // namespace

std::string command_not_allowed_message(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string command_not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

PageRequestDecision decide_page_request(const CommandAuthority& authority, std::string_view command,
                                        std::string_view window_label, bool from_own_page) {
  // Another page's address never matches an entry here, so it need not be known.
  const RequestOrigin origin = from_own_page ? RequestOrigin::local() : RequestOrigin::remote("");
  auto look_up = [&] {
    return resolve_command_access(authority, command, window_label, window_label, origin);
  };

  if (command.starts_with(SHELL_COMMAND_PREFIX)) {
    std::vector<AccessGrant> grants = look_up();
    if (grants.empty())
      return refused(command_not_allowed_message(command));
    return {PageRequestDecision::Route::kShellCommand, "", std::move(grants)};
  }

  // Comes before the name check, so a page without a grant gets the same ACL message whether or
  // not the command exists. Grants found here only admit the request and are not passed on.
  if (!from_own_page || authority.acl_for_app_commands()) {
    if (look_up().empty())
      return refused(command_not_allowed_message(command));
  }
  if (!is_launcher_command(command))
    return refused(command_not_found_message(command));
  return {PageRequestDecision::Route::kAppRouter, "", {}};
}

}  // namespace vantmoor::config
