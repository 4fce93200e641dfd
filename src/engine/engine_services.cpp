#include "engine/engine_services.h"

#include "platform/fs/free_space.h"
#include "platform/system_process_lister.h"
#include "records/record_io.h"

namespace vantmoor::engine {

Deployment production_deployment() {
  // The packaged endpoints are the settings' defaults, so the two never differ.
  records::Settings defaults = records::default_settings();
  return Deployment{
      .distribution_origin = security::DISTRIBUTION_ORIGIN,
      .release_endpoint = std::move(defaults.releaseEndpoint),
      .launcher_update_endpoint = std::move(defaults.launcherUpdateEndpoint),
  };
}

EngineServices production_services() {
  EngineServices services;
  services.deployment = production_deployment();
  // The process-wide system clock is never destroyed, so nothing is owned here.
  services.clock = std::shared_ptr<const platform::Clock>(std::shared_ptr<const platform::Clock>(),
                                                          &platform::system_clock());
  services.free_space = &platform::available_space;
  services.processes = platform::system_process_lister();
  services.workers = std::make_shared<platform::WorkerPool>(platform::default_worker_count());
  return services;
}

security::TrustPolicy trust_policy(const EngineServices& services) {
  return security::TrustPolicy{.distribution_origin = services.deployment.distribution_origin};
}

}  // namespace vantmoor::engine
