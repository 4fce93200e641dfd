// Where a test or demo build may point the launcher at a local distribution:
// its origin, the CA that signed its certificate and its release key, each
// from an environment variable. Only a build made with VANTMOOR_TESTING has
// them; in any other build these functions change nothing, so the shipped
// launcher trusts only its built-in key, origin and the system's CAs.
//
//   VANTMOOR_TEST_DISTRIBUTION_ORIGIN  e.g. https://127.0.0.1:8443
//   VANTMOOR_TEST_CA_FILE              PEM file trusted instead of the system's CAs
//   VANTMOOR_TEST_RELEASE_KEY          Base64 of the 32-byte Ed25519 key
//   VANTMOOR_TEST_AUTOMATION           "1": a WebDriver session may drive the window
#pragma once

#include <string>

#include "engine/engine.h"
#include "engine/engine_services.h"

namespace vantmoor::app {

// The built-in release key text, followed by its line break.
std::string release_public_key_text();

void apply_test_overrides(std::string& key_text, engine::EngineServices& services);

// With a test origin, settings that still hold the built-in feed addresses
// use the test origin's instead (in memory; nothing is saved).
void apply_test_endpoints(engine::Engine& engine);

bool test_automation_requested();

}  // namespace vantmoor::app
