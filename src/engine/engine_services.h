// What the engine uses of its surroundings, gathered so that tests can hand
// in their own: where the distribution service lives, how the HTTP client is
// set up, and the platform probes. production_services() gives the values of
// the shipped program. A plain struct: add a field with its production
// default here and in production_services().
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/process_lister.h"
#include "platform/worker_pool.h"
#include "security/trust_policy.h"

namespace vantmoor::engine {

struct Deployment {
  // "https://" followed by the distribution service's host.
  std::string distribution_origin;
  // The packaged feed addresses; the release endpoint keeps its "{channel}".
  std::string release_endpoint;
  std::string launcher_update_endpoint;
};

struct HttpSettings {
  // A CA bundle to trust instead of the system's; empty in the shipped program.
  std::string ca_file;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // Bounds each wait separately: the response head, and every read of the body.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// Free bytes on the volume that holds a path, or the system's error text.
using FreeSpaceProbe = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

struct EngineServices {
  Deployment deployment;
  HttpSettings http;
  // UTC time for feed validity, the last-check time and the state view's expiry.
  std::shared_ptr<const platform::Clock> clock;
  FreeSpaceProbe free_space;
  // The running-game detection's snapshot source.
  std::shared_ptr<const platform::ProcessLister> processes;
  // The process's worker threads: extraction syncs and verification hashing.
  std::shared_ptr<platform::WorkerPool> workers;
};

// The deployment built into the program: the build's distribution host.
Deployment production_deployment();

EngineServices production_services();

// The release and address rules over this deployment's distribution origin.
security::TrustPolicy trust_policy(const EngineServices& services);

}  // namespace vantmoor::engine
