// The command authority: the plugin manifests and the resolved lists that every
// command request of a page is checked against. Built once, never changed
// afterwards, so it may be read from any thread without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/permission_records.h"

namespace vantmoor::config {

// Where a request comes from: the application's own content, or another page
// with its address.
struct RequestOrigin {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::string page_address;  // empty for kLocal

  static RequestOrigin local() { return {}; }
  static RequestOrigin remote(std::string address) { return {Kind::kRemote, std::move(address)}; }
};

// One allow-list entry that admits a request, with the scope it carries.
struct AccessGrant {
  std::optional<std::uint64_t> scope_ref;
};

class CommandAuthority {
 public:
  const ManifestMap& manifests() const { return manifests_; }
  const CommandAccessMap& allowed_commands() const { return allowed_commands_; }
  const CommandAccessMap& denied_commands() const { return denied_commands_; }
  const std::map<std::uint64_t, ResolvedScope>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, ResolvedScope>& global_scopes() const { return global_scopes_; }
  bool acl_for_app_commands() const { return acl_for_app_commands_; }

 private:
  friend CommandAuthority build_command_authority(ManifestMap manifests,
                                                  ResolvedPermissions resolved);

  ManifestMap manifests_;
  CommandAccessMap allowed_commands_;
  CommandAccessMap denied_commands_;
  std::map<std::uint64_t, ResolvedScope> command_scopes_;
  std::map<std::string, ResolvedScope> global_scopes_;
  bool acl_for_app_commands_ = false;
};

// Keeps the manifests and the resolved lists as they are.
CommandAuthority build_command_authority(ManifestMap manifests, ResolvedPermissions resolved);

// The entries of `command_key` that admit a request from `origin`, sent by the
// window labelled `window_label` through the webview labelled `webview_label`.
// Empty means refused: the key is denied for that origin, has no allow-list
// entry, or none of its entries fits the origin and a label.
std::vector<AccessGrant> resolve_command_access(const CommandAuthority& authority,
                                                std::string_view command_key,
                                                std::string_view window_label,
                                                std::string_view webview_label,
                                                const RequestOrigin& origin);

}  // namespace vantmoor::config
