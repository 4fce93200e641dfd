/*
 * Compares the command exactly: the version query resolves with the version as a quoted JSON
 * string, and any other command is rejected with a plain text message.
 */
#include "public_app/shell_commands.h"

#include <string>

#include "config/page_request.h"
#include "config/product_identity.h"
#include "records/record_io.h"

namespace vantmoor::app {

platform::CommandOutcome answer_shell_command(std::string_view command) {
  if (command == APP_VERSION_COMMAND) {
    std::string version;
    records::escape_json_string(version, config::APP_VERSION);
    return platform::CommandOutcome::resolve(std::move(version));
  }
  return platform::CommandOutcome::reject_text(config::command_not_found_message(command));
}

}  // namespace vantmoor::app
