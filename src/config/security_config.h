// What the launcher's page may load and where it may connect, and which of
// the shell's protective features are on.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/csp_hash.h"

namespace vantmoor::config {

// The origin through which the shell's command bridge falls back to plain
// HTTP requests; the page may connect to it and to the "ipc:" scheme only.
inline constexpr std::string_view IPC_FALLBACK_ORIGIN = "http://ipc.localhost";

// A policy as one text, or as a map from directive name to its sources.
using ContentSecurityPolicy =
    std::variant<std::string, std::map<std::string, std::vector<std::string>>>;

// Off allows the shell to add its sources to every directive, on to none; a
// list leaves the named directives alone.
using PolicyRewriting = std::variant<bool, std::vector<std::string>>;

struct AssetProtocolConfig {
  std::vector<std::string> scope;  // allowed paths
  bool enable = false;
  bool operator==(const AssetProtocolConfig&) const = default;
};

// The plain pattern lets the page call commands directly; the isolating one
// routes them through an isolation frame built from a folder.
struct PlainPattern {
  bool operator==(const PlainPattern&) const = default;
};
struct IsolationPattern {
  std::string dir;
  bool operator==(const IsolationPattern&) const = default;
};
using ApplicationPattern = std::variant<PlainPattern, IsolationPattern>;

// The shell's extra response headers, each optional.
struct ExtraResponseHeaders {
  std::optional<std::string> access_control_allow_credentials;
  std::optional<std::string> access_control_allow_headers;
  std::optional<std::string> access_control_allow_methods;
  std::optional<std::string> access_control_expose_headers;
  std::optional<std::string> access_control_max_age;
  std::optional<std::string> cross_origin_embedder_policy;
  std::optional<std::string> cross_origin_opener_policy;
  std::optional<std::string> cross_origin_resource_policy;
  std::optional<std::string> permissions_policy;
  std::optional<std::string> service_worker_allowed;
  std::optional<std::string> timing_allow_origin;
  std::optional<std::string> x_content_type_options;
  std::optional<std::string> shell_custom_header;
  bool operator==(const ExtraResponseHeaders&) const = default;
};

struct SecurityConfig {
  std::optional<ContentSecurityPolicy> csp;
  std::optional<ContentSecurityPolicy> dev_csp;
  bool freeze_prototype = false;
  PolicyRewriting dangerous_disable_asset_csp_modification = false;
  AssetProtocolConfig asset_protocol;
  ApplicationPattern pattern = PlainPattern{};
  std::vector<std::string> capabilities;
  std::optional<ExtraResponseHeaders> headers;
  bool operator==(const SecurityConfig&) const = default;
};

// CONTENT_SECURITY_POLICY for a distribution service on `distribution_host`:
// eight directives joined by "; ", images allowed from the service's
// "https://<host>/media/" path only.
std::string content_security_policy(std::string_view distribution_host);

// CONTENT_SECURITY_POLICY: the policy for the build's distribution host.
std::string content_security_policy();

// The security settings of this build: the policy in its text form, everything
// else off or empty.
SecurityConfig build_security_config();

// The policy the shell sends with an embedded HTML page: the configured text
// with the page's script hashes added to "script-src" and its style hashes to
// "style-src" (only where the policy has that directive and the rewriting
// switch allows it). Absent when no policy is configured.
std::optional<std::string> page_content_security_policy(const SecurityConfig& security,
                                                        std::span<const CspHashEntry> hashes);

}  // namespace vantmoor::config
