// The permissions of one built-in plugin, as one readable table: each row is a
// permission pair ("allow-<name>" and "deny-<name>") and the command it names.
// The manifest is generated from the table (permission_manifests.h).
#pragma once

#include <span>
#include <string_view>

namespace vantmoor::config {

struct PluginPermissionRow {
  // The command, with its underscores.
  std::string_view command;
  // Place of the row's allow- permission in the plugin's default group,
  // counted from 1; 0 when the group does not name it.
  int default_place = 0;
  // The <name> of the pair when it is not the command with its underscores
  // turned into hyphens.
  std::string_view permission_name = {};
};

struct PluginPermissionTable {
  std::string_view manifest_key;  // "core:app", ..., "dialog", "updater"
  std::span<const PluginPermissionRow> rows;
};

PluginPermissionTable app_permissions();
PluginPermissionTable event_permissions();
PluginPermissionTable image_permissions();
PluginPermissionTable menu_permissions();
PluginPermissionTable path_permissions();
PluginPermissionTable resources_permissions();
PluginPermissionTable tray_permissions();
PluginPermissionTable webview_permissions();
PluginPermissionTable window_permissions();
PluginPermissionTable dialog_permissions();
PluginPermissionTable updater_permissions();

}  // namespace vantmoor::config
