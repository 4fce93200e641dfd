#include "engine/engine_services.h"

#include "platform/free_space.h"

namespace vantmoor::engine {

Deployment production_deployment() {
  const std::string& origin = security::DISTRIBUTION_ORIGIN;
  return Deployment{
      .distribution_origin = origin,
      .release_endpoint = origin + "/distribution/{channel}/feed.json",
      .launcher_update_endpoint = origin + "/distribution/launcher/feed.json",
  };
}

EngineServices production_services() {
  EngineServices services;
  services.deployment = production_deployment();
  // The process-wide system clock is never destroyed, so nothing is owned here.
  services.clock = std::shared_ptr<const platform::Clock>(std::shared_ptr<const platform::Clock>(),
                                                          &platform::system_clock());
  services.free_space = &platform::available_space;
  // The process lister joins here once the platform provides one.
  return services;
}

security::TrustPolicy trust_policy(const EngineServices& services) {
  return security::TrustPolicy{.distribution_origin = services.deployment.distribution_origin};
}

}  // namespace vantmoor::engine
