// Where a test or demo build may point the launcher at a local distribution:
// the address that connections to the distribution host go to, the CA that
// signed that server's certificate and its release key, each from an
// environment variable. Everything else stays as in the shipped launcher: the
// settings, the feed addresses and the address rules all name the build's
// distribution host. Only a build made with VANTMOOR_TESTING has them; in any
// other build these functions change nothing, so the shipped launcher trusts
// only its built-in key, host and the system's CAs.
//
//   VANTMOOR_TEST_DISTRIBUTION_ADDRESS  e.g. 127.0.0.1:8443, where the host's port 443 connects
//   VANTMOOR_TEST_CA_FILE               PEM file trusted instead of the system's CAs
//   VANTMOOR_TEST_RELEASE_KEY           Base64 of the 32-byte Ed25519 key
//   VANTMOOR_TEST_AUTOMATION            "1": a WebDriver session may drive the window
#pragma once

#include <string>

#include "engine/engine_services.h"

namespace vantmoor::app {

// The built-in release key text, followed by its line break.
std::string release_public_key_text();

void apply_test_overrides(std::string& key_text, engine::EngineServices& services);

bool test_automation_requested();

}  // namespace vantmoor::app
