// The access-control records of the shell's built-in plugins: what each plugin
// defines (manifests) and what the page is granted (resolved permissions).
// Every map is ordered by key, byte by byte, ascending.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/glob_pattern.h"

namespace vantmoor::config {

// One JSON value (a scope entry, a scope schema) kept as its compact text; the
// shell's plugins read it, this layer only carries it.
using JsonText = std::string;

// The command names a permission allows and the ones it denies, with their underscores.
struct CommandLists {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

enum class TargetPlatform : std::uint8_t { kLinux, kMacOs, kWindows, kAndroid, kIos };

struct CommandPermission {
  std::string identifier;  // equal to its key in the manifest
  CommandLists command_lists;
  std::optional<std::uint64_t> version;
  std::optional<std::string> description;
  std::optional<std::vector<JsonText>> allow_scopes;
  std::optional<std::vector<JsonText>> deny_scopes;
  std::optional<std::vector<TargetPlatform>> platforms;
};

// A named set of permissions. Members keep their stored order; in the root
// manifest they are references "<manifest key>:<group identifier>".
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionGroup> other_groups;
  std::optional<JsonText> scope_schema;
};

using ManifestMap = std::map<std::string, PermissionManifest>;

// Where a request comes from, as an allow-list entry requires it: the
// application's own content, or pages whose address matches `url_pattern`.
struct ExecutionContext {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::optional<GlobPattern> url_pattern;  // present exactly for kRemote

  static ExecutionContext local() { return {}; }
  static ExecutionContext remote(GlobPattern pattern) {
    return {Kind::kRemote, std::move(pattern)};
  }
};

// One way a command key may be reached: from the given context, by a window
// or a webview whose label matches one of the patterns.
struct AllowedCommand {
  ExecutionContext context;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_ref;  // a key of `command_scopes`
};

// The scope values that an allowed command carries to its plugin.
struct ResolvedScope {
  std::vector<JsonText> allow;
  std::vector<JsonText> deny;
};

using CommandAccessMap = std::map<std::string, std::vector<AllowedCommand>>;

struct ResolvedPermissions {
  CommandAccessMap allowed_commands;
  CommandAccessMap denied_commands;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope> global_scopes;
  // When false, the application's own commands from its own content bypass the lists.
  bool acl_for_app_commands = false;
};

}  // namespace vantmoor::config
