#include "public_app/pending_commands.h"

#include <string>

namespace vantmoor::app {

namespace {

JobResult not_available(std::string_view command) {
  return Failure{std::string(command) + " is not available in this build."};
}

}  // namespace

JobResult launch_game_job(engine::Engine&, const TakenArguments&) {
  return not_available("launch_game");
}
JobResult save_settings_job(engine::Engine&, const TakenArguments&) {
  return not_available("save_settings");
}

}  // namespace vantmoor::app
