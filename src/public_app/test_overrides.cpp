#include "public_app/test_overrides.h"

#include "build_config.h"
#include "platform/environment.h"
#include "records/record_io.h"

namespace vantmoor::app {

std::string release_public_key_text() {
  return std::string(build::kReleasePublicKey) + "\r\n";
}

#if defined(VANTMOOR_TESTING)

namespace {

std::string variable(const char* name) {
  return platform::environment_variable(name).value_or("");
}

}  // namespace

void apply_test_overrides(std::string& key_text, engine::EngineServices& services) {
  if (std::string key = variable("VANTMOOR_TEST_RELEASE_KEY"); !key.empty())
    key_text = key;
  if (std::string ca = variable("VANTMOOR_TEST_CA_FILE"); !ca.empty())
    services.http.ca_file = ca;
  if (std::string origin = variable("VANTMOOR_TEST_DISTRIBUTION_ORIGIN"); !origin.empty()) {
    services.deployment.distribution_origin = origin;
    services.deployment.release_endpoint = origin + "/distribution/{channel}/feed.json";
    services.deployment.launcher_update_endpoint = origin + "/distribution/launcher/feed.json";
  }
}

void apply_test_endpoints(engine::Engine& engine) {
  if (variable("VANTMOOR_TEST_DISTRIBUTION_ORIGIN").empty())
    return;
  auto state = engine.state().lock();
  if (state->settings.releaseEndpoint == records::default_release_endpoint())
    state->settings.releaseEndpoint = engine.services().deployment.release_endpoint;
  if (state->settings.launcherUpdateEndpoint == records::default_launcher_update_endpoint())
    state->settings.launcherUpdateEndpoint = engine.services().deployment.launcher_update_endpoint;
}

bool test_automation_requested() {
  return variable("VANTMOOR_TEST_AUTOMATION") == "1";
}

#else

void apply_test_overrides(std::string&, engine::EngineServices&) {}
void apply_test_endpoints(engine::Engine&) {}
bool test_automation_requested() {
  return false;
}

#endif

}  // namespace vantmoor::app
