#include "public_app/test_overrides.h"

#include <optional>
#include <string_view>

#include "build_config.h"
#include "platform/environment.h"
#include "platform/http_client.h"

namespace vantmoor::app {

std::string release_public_key_text() {
  return std::string(build::kReleasePublicKey) + "\r\n";
}

#if defined(VANTMOOR_TESTING)

namespace {

std::string variable(const char* name) {
  return platform::environment_variable(name).value_or("");
}

struct HostAndPort {
  std::string host;
  int port = 0;
};

// "address:port" as a URL writes them (an IPv6 address in brackets); none
// when the text is not of that form.
std::optional<HostAndPort> parse_host_and_port(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size() ||
      text.size() - colon - 1 > 5)
    return std::nullopt;
  int port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9')
      return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535)
    return std::nullopt;
  return HostAndPort{std::string(text.substr(0, colon)), port};
}

}  // namespace

void apply_test_overrides(std::string& key_text, engine::EngineServices& services) {
  if (std::string key = variable("VANTMOOR_TEST_RELEASE_KEY"); !key.empty())
    key_text = key;
  if (std::string ca = variable("VANTMOOR_TEST_CA_FILE"); !ca.empty())
    services.http.ca_file = ca;
  // Only the connection moves: the distribution host's requests reach the
  // local server, which presents a certificate for that host.
  if (auto address = parse_host_and_port(variable("VANTMOOR_TEST_DISTRIBUTION_ADDRESS")))
    platform::set_connection_route(platform::ConnectionRoute{.host = build::kDistributionHost,
                                                             .port = 443,
                                                             .address = address->host,
                                                             .address_port = address->port});
}

bool test_automation_requested() {
  return variable("VANTMOOR_TEST_AUTOMATION") == "1";
}

#else

void apply_test_overrides(std::string&, engine::EngineServices&) {}
bool test_automation_requested() {
  return false;
}

#endif

}  // namespace vantmoor::app
