/*
 * Expands compact plugin tables into full manifests and gathers them, with a root manifest, in one
 * map. Each table row yields an allow and a deny permission for the same command, and its place
 * number decides whether and where the allow one joins the plugin's default group. A table that
 * contradicts itself produces a failure instead of a partial manifest.
 */
#include "config/permission_manifests.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vantmoor::config {
namespace {

Failure broken_table(std::string_view key, std::string_view what) {
  return Failure{"Built-in permissions of \"" + std::string(key) +
                 "\" are inconsistent: " + std::string(what)};
}

// A permission with one command on one side, and nothing else.
CommandPermission single_command(std::string identifier, CommandLists lists) {
  CommandPermission permission;
  permission.identifier = std::move(identifier);
  permission.command_lists = std::move(lists);
  return permission;
}

PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{std::string(DEFAULT_GROUP_IDENTIFIER), "", std::move(members)};
}

}  // namespace

std::array<PluginPermissionTable, 11> plugin_permission_tables() {
  return {app_permissions(),    event_permissions(),   image_permissions(),
          menu_permissions(),   path_permissions(),    resources_permissions(),
          tray_permissions(),   webview_permissions(), window_permissions(),
          dialog_permissions(), updater_permissions()};
}

std::string permission_identifier(std::string_view prefix, std::string_view name) {
  std::string identifier(prefix);
  identifier.reserve(prefix.size() + name.size());
  for (char c : name)
    identifier.push_back(c == '_' ? '-' : c);
  return identifier;
}

Result<PermissionManifest> build_plugin_manifest(const PluginPermissionTable& table) {
  PermissionManifest manifest;
  std::vector<std::pair<int, std::string>> placed;
  for (const PluginPermissionRow& row : table.rows) {
    // A row's own permission name changes only the identifiers; the lists still carry the command
    // as written.
    const std::string_view name = row.permission_name.empty() ? row.command : row.permission_name;
    const std::string command(row.command);
    std::string allow_id = permission_identifier("allow-", name);
    std::string deny_id = permission_identifier("deny-", name);
    // Underscores become hyphens, so "a_b" and "a-b" clash here. Without this check emplace would
    // silently keep the first row and drop the second.
    if (manifest.permissions.count(allow_id) || manifest.permissions.count(deny_id))
      return broken_table(table.manifest_key, "\"" + allow_id + "\" is listed twice");
    // A row without a positive place still defines both permissions but stays out of the default
    // group.
    if (row.default_place > 0)
      placed.emplace_back(row.default_place, allow_id);
    manifest.permissions.emplace(allow_id, single_command(allow_id, {{command}, {}}));
    manifest.permissions.emplace(deny_id, single_command(deny_id, {{}, {command}}));
  }

  std::sort(placed.begin(), placed.end());
  std::vector<std::string> members;
  for (const auto& [place, identifier] : placed) {
    // After sorting, each place must be one more than the members so far: 1, 2, 4 fails at 4,
    // where 3 is due, and 1, 1 fails at the second 1.
    if (place != static_cast<int>(members.size()) + 1)
      return broken_table(table.manifest_key, "the default group's places have a gap or a twin");
    members.push_back(identifier);
  }
  // Set even when no row has a place, so the group is then present but empty.
  manifest.default_group = default_group(std::move(members));
  return manifest;
}

Result<ManifestMap> build_permission_manifests() {
  ManifestMap manifests;
  PermissionManifest root;
  root.default_group = default_group(
      std::vector<std::string>(CORE_DEFAULT_PERMISSIONS.begin(), CORE_DEFAULT_PERMISSIONS.end()));
  // The root's members are only names of other manifests' groups; nothing here checks that those
  // groups exist.
  manifests.emplace(ROOT_MANIFEST_KEY, std::move(root));
  for (const PluginPermissionTable& table : plugin_permission_tables()) {
    ASSIGN_OR_RETURN(PermissionManifest manifest, build_plugin_manifest(table));
    manifests.emplace(table.manifest_key, std::move(manifest));
  }
  return manifests;
}

}  // namespace vantmoor::config
