/*
 * Bundles resolved permission lists into a CommandAuthority and finds the entries that admit a
 * page's request. resolve_command_access looks at the denied list first, where one entry that fits
 * the origin settles the matter, and then collects the allowed entries that fit both the origin
 * and a label.
 */
#include "config/command_authority.h"

#include <algorithm>
#include <utility>

namespace vantmoor::config {
namespace {

bool fits_origin(const ExecutionContext& context, const RequestOrigin& origin) {
  if (context.kind == ExecutionContext::Kind::kLocal)
    return origin.kind == RequestOrigin::Kind::kLocal;
  // A remote entry without a URL pattern fits no request, and local and remote entries never stand
  // in for each other.
  return origin.kind == RequestOrigin::Kind::kRemote && context.url_pattern &&
         context.url_pattern->matches(origin.page_address);
}

// An empty list matches nothing, so an entry with neither webview nor window patterns admits no
// request.
bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [label](const GlobPattern& pattern) { return pattern.matches(label); });
}

}  // namespace

CommandAuthority build_command_authority(ManifestMap manifests, ResolvedPermissions resolved) {
  CommandAuthority authority;
  authority.manifests_ = std::move(manifests);
  authority.allowed_commands_ = std::move(resolved.allowed_commands);
  authority.denied_commands_ = std::move(resolved.denied_commands);
  authority.command_scopes_ = std::move(resolved.command_scopes);
  authority.global_scopes_ = std::move(resolved.global_scopes);
  authority.acl_for_app_commands_ = resolved.acl_for_app_commands;
  return authority;
}

std::vector<AccessGrant> resolve_command_access(const CommandAuthority& authority,
                                                std::string_view command_key,
                                                std::string_view window_label,
                                                std::string_view webview_label,
                                                const RequestOrigin& origin) {
  const std::string key(command_key);
  if (auto denied = authority.denied_commands().find(key);
      denied != authority.denied_commands().end()) {
    // Label patterns are not consulted here, so a denial holds for every window and webview of
    // that origin.
    for (const AllowedCommand& entry : denied->second) {
      if (fits_origin(entry.context, origin))
        return {};
    }
  }

  std::vector<AccessGrant> grants;
  auto allowed = authority.allowed_commands().find(key);
  if (allowed == authority.allowed_commands().end())
    return grants;
  for (const AllowedCommand& entry : allowed->second) {
    if (!fits_origin(entry.context, origin))
      continue;
    // One matching label is enough. The loop continues after a match so that the caller receives
    // the scope of each admitting entry.
    if (any_matches(entry.webview_patterns, webview_label) ||
        any_matches(entry.window_patterns, window_label))
      grants.push_back({entry.scope_ref});
  }
  return grants;
}

}  // namespace vantmoor::config
