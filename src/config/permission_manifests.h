// The manifests of the shell's built-in plugins, generated from their tables,
// and the root manifest "core" whose default group names what is granted.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/permission_records.h"
#include "config/plugin_permission_table.h"

namespace vantmoor::config {

inline constexpr std::string_view ROOT_MANIFEST_KEY = "core";
inline constexpr std::string_view DEFAULT_GROUP_IDENTIFIER = "default";

// The default group of the root manifest: references "<manifest key>:<group>",
// in stored order. The page is granted the commands of these nine groups.
inline constexpr std::array<std::string_view, 9> CORE_DEFAULT_PERMISSIONS = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// The plugin tables in ascending order of manifest key.
std::array<PluginPermissionTable, 11> plugin_permission_tables();

// "allow-remove-at" for ("allow-", "remove_at").
std::string permission_identifier(std::string_view prefix, std::string_view name);

// The plugin's manifest: a pair of permissions per table row and a default
// group in the rows' places. Fails when the table holds a permission twice or
// its places are not 1, 2, ... without gaps.
Result<PermissionManifest> build_plugin_manifest(const PluginPermissionTable& table);

// The root manifest and the eleven plugin manifests under their keys.
Result<ManifestMap> build_permission_manifests();

}  // namespace vantmoor::config
