/*
 * Builds engines for tests from production services whose endpoints and disk probe are replaced.
 * An engine that cannot be created aborts the run through must, so callers get a usable pointer
 * without checking a Result.
 */
#include "support/test_engine.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/engine_factory.h"
#include "records/record_io.h"

namespace vantmoor::test_support {

namespace fs = std::filesystem;

namespace {

template <typename T>
T must(Result<T> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "test engine: %s: %s\n", what, result.error().c_str());
    std::abort();
  }
  // Moving the Result lets the value be moved out instead of copied.
  return std::move(result).value();
}

}  // namespace

records::PersistentState fresh_state() {
  records::PersistentState state;
  state.settings = records::default_settings();
  return state;
}

engine::EngineServices test_services() {
  // Starting from the production set leaves every service not assigned below as the launcher has
  // it.
  engine::EngineServices services = engine::production_services();
  services.deployment.distribution_origin = "https://127.0.0.1";
  services.deployment.release_endpoint = "https://127.0.0.1/distribution/{channel}/feed.json";
  services.deployment.launcher_update_endpoint =
      "https://127.0.0.1/distribution/launcher/feed.json";
  services.free_space = [](const fs::path&) -> Result<std::uint64_t> {
    // 2^50 bytes, one PiB, whatever the path; the 64-bit literal matters because shifting a 32-bit
    // int by 50 is undefined.
    return std::uint64_t{1} << 50;
  };
  return services;
}

std::shared_ptr<engine::Engine> make_test_engine(const fs::path& data_root,
                                                 records::PersistentState state,
                                                 engine::EngineServices services) {
  return must(
      engine::create_engine(data_root, engine::ReleaseKey{}, std::move(state), std::move(services)),
      "create engine");
}

}  // namespace vantmoor::test_support
