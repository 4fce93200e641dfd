#include "public_app/shell_commands.h"

#include <string>

#include "build_config.h"
#include "records/record_io.h"

namespace vantmoor::app {

platform::CommandOutcome answer_shell_command(std::string_view command) {
  if (command == APP_VERSION_COMMAND) {
    std::string version;
    records::escape_json_string(version, build::kAppVersion);
    return platform::CommandOutcome::resolve(std::move(version));
  }
  return platform::CommandOutcome::reject_text("Command " + std::string(command) +
                                               " not allowed by ACL");
}

}  // namespace vantmoor::app
