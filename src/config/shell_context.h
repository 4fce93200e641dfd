// The record the desktop shell runs from, made once per process on a
// short-lived configuration thread before the shell exists.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/semantic_version.h"
#include "config/command_authority.h"
#include "config/shell_config.h"
#include "config/ui_asset_table.h"
#include "config/window_icon.h"

namespace vantmoor::config {

struct AppPackageInfo {
  std::string name;               // an owned copy of PRODUCT_NAME
  SemanticVersion version;        // APP_VERSION parsed
  std::string_view authors;       // PRODUCT_NAME
  std::string_view description;   // PACKAGE_DESCRIPTION
  std::string_view package_name;  // PACKAGE_NAME
  bool operator==(const AppPackageInfo&) const = default;
};

// The shell's handle to the embedded assets: a heap copy of the caller's
// descriptor, so it stays valid after the caller's descriptor is gone. The
// data it refers to is constant for the whole process.
class AssetHandle {
 public:
  explicit AssetHandle(const UiAssetTable& table)
      : table_(std::make_unique<const UiAssetTable>(table)) {}

  const UiAssetTable& table() const { return *table_; }

  std::optional<std::vector<std::uint8_t>> find_asset(std::string_view key) const {
    return config::find_asset(*table_, key);
  }
  std::vector<UiAssetEntry> list_assets() const { return config::list_assets(*table_); }
  std::vector<CspHashEntry> page_csp_hashes(std::string_view key) const {
    return config::page_csp_hashes(*table_, key);
  }
  std::optional<ResolvedAsset> resolve_asset(std::string_view request_path) const {
    return config::resolve_asset(*table_, request_path);
  }

 private:
  std::unique_ptr<const UiAssetTable> table_;
};

// Moved, never copied: from the configuration thread to start-up, from there
// into the shell.
struct ShellContext {
  ShellConfig shell_config;
  AppPackageInfo package;
  std::optional<IconImage> window_icon;  // absent when the icon failed to load
  CommandAuthority authority;            // checked for every command request of the page
  AssetHandle asset_table;
};

// Builds the whole record from the constants of the build and the caller's
// asset descriptor. Fails only when a built-in constant does not pass its
// check (the development-server address, the version, a window pattern of the
// allow-list).
Result<ShellContext> build_shell_context(const UiAssetTable& assets);
// The same with another development-server address, so that its failure can
// be shown.
Result<ShellContext> build_shell_context(const UiAssetTable& assets,
                                         std::string_view dev_server_url);

// The body of the configuration thread: `build_shell_context`, with a failure
// reported on standard error as "shell context creation failed: <why>". The
// caller ends the process when it gets a failure.
Result<ShellContext> create_shell_context(const UiAssetTable& assets);
Result<ShellContext> create_shell_context(const UiAssetTable& assets,
                                          std::string_view dev_server_url);

}  // namespace vantmoor::config
