// One launcher operation in a process of its own, for the crash tests: opens
// a real data root, arms one fault point and runs the operation against the
// distribution origin given. A point armed to kill ends the process with
// SIGKILL; otherwise the operation's message (or "ok") goes to standard
// output and the exit code tells success (0) from a message (1).
//
//   crash_child <root> <origin> <ca-file> <release-key> <now-seconds>
//               <operation> <game-id> <confirmed-digest> <point> <hits-to-pass> <kill|fail>
//
// operation: open, install, repair, rollback, uninstall.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/engine_services.h"
#include "engine/install_pipeline.h"
#include "maintenance/open_engine.h"
#include "maintenance/repair_game.h"
#include "maintenance/rollback_game.h"
#include "maintenance/uninstall_game.h"
#include "platform/clock.h"
#include "platform/fault_point.h"

namespace {

using namespace vantmoor;

constexpr int kArguments = 12;

engine::EngineServices services_for(const std::string& origin, const std::string& ca_file,
                                    long long now_seconds) {
  engine::EngineServices services = engine::production_services();
  services.deployment.distribution_origin = origin;
  services.deployment.release_endpoint = origin + "/distribution/{channel}/feed.json";
  services.deployment.launcher_update_endpoint = origin + "/distribution/launcher/feed.json";
  services.http.ca_file = ca_file;
  services.clock = std::make_shared<platform::FixedClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(now_seconds)));
  services.free_space = [](const std::filesystem::path&) -> Result<std::uint64_t> {
    return std::uint64_t{1} << 50;
  };
  return services;
}

Result<void> run(engine::Engine& opened, const std::string& operation, const std::string& game,
                 const std::string& digest) {
  if (operation == "install") {
    RETURN_IF_ERROR(engine::install_game_task(opened, game));
  } else if (operation == "repair") {
    RETURN_IF_ERROR(maintenance::repair_game_task(opened, game));
  } else if (operation == "rollback") {
    RETURN_IF_ERROR(maintenance::rollback_game_task(opened, game));
  } else if (operation == "uninstall") {
    RETURN_IF_ERROR(maintenance::uninstall_game_task(opened, game, digest));
  } else if (operation != "open") {
    return Failure{"unknown operation " + operation};
  }
  return success();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != kArguments) {
    std::fputs(
        "usage: crash_child root origin ca key now operation game digest point hits "
        "kill|fail\n",
        stderr);
    return 2;
  }
  const std::string operation = argv[6];
  platform::arm_fault_point(
      argv[9],
      std::string(argv[11]) == "kill" ? platform::FaultAction::kKill : platform::FaultAction::kFail,
      std::atoi(argv[10]));
  auto opened = maintenance::open_engine(argv[1], argv[4],
                                         services_for(argv[2], argv[3], std::atoll(argv[5])));
  Result<void> outcome = opened ? run(**opened, operation, argv[7], argv[8])
                                : Result<void>(std::move(opened).failure());
  std::fputs(outcome ? "ok" : outcome.error().c_str(), stdout);
  return outcome ? 0 : 1;
}
