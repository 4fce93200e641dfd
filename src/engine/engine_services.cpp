#include "engine/engine_services.h"

#include "build_config.h"
#include "platform/free_space.h"
#include "platform/system_process_lister.h"

namespace vantmoor::engine {

Deployment production_deployment() {
  std::string origin = std::string("https://") + build::kDistributionHost;
  return Deployment{
      .distribution_origin = origin,
      .release_endpoint = origin + "/distribution/{channel}/feed.json",
      .launcher_update_endpoint = origin + "/distribution/launcher/feed.json",
  };
}

EngineServices production_services() {
  EngineServices services;
  services.deployment = production_deployment();
  services.free_space = &platform::available_space;
  services.processes = platform::system_process_lister();
  return services;
}

}  // namespace vantmoor::engine
