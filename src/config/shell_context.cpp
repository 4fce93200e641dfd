/*
 * Assembles the record the shell runs from: configuration, package details, window icon, command
 * authority and asset handle. The create functions wrap the build functions and add only the
 * report of a failure; the forms without an address pass the built-in one.
 */
#include "config/shell_context.h"

#include <cstdio>

#include "config/product_identity.h"
#include "config/shell_command_authority.h"

namespace vantmoor::config {

Result<ShellContext> build_shell_context(const UiAssetTable& assets) {
  return build_shell_context(assets, DEV_SERVER_URL);
}

Result<ShellContext> build_shell_context(const UiAssetTable& assets,
                                         std::string_view dev_server_url) {
  ASSIGN_OR_RETURN(ShellConfig shell_config, build_shell_config(dev_server_url));
  AssetHandle asset_table(assets);
  // Reads the icon through the handle's own copy of the descriptor. An absent icon does not stop
  // the build: the empty optional is passed on.
  std::optional<IconImage> window_icon = load_default_window_icon(asset_table.table());

  AppPackageInfo package;
  package.name = std::string(PRODUCT_NAME);
  ASSIGN_OR_RETURN(package.version, parse_version(APP_VERSION));
  package.authors = PRODUCT_NAME;
  package.description = PACKAGE_DESCRIPTION;
  package.package_name = PACKAGE_NAME;

  ASSIGN_OR_RETURN(CommandAuthority authority, build_shell_command_authority());

  // Moving the asset handle hands over its pointer, so the descriptor keeps its heap address.
  return ShellContext{std::move(shell_config), std::move(package), std::move(window_icon),
                      std::move(authority), std::move(asset_table)};
}

Result<ShellContext> create_shell_context(const UiAssetTable& assets) {
  return create_shell_context(assets, DEV_SERVER_URL);
}

Result<ShellContext> create_shell_context(const UiAssetTable& assets,
                                          std::string_view dev_server_url) {
  Result<ShellContext> context = build_shell_context(assets, dev_server_url);
  if (!context) {
    const std::string line = "shell context creation failed: " + context.error() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return context;
}

}  // namespace vantmoor::config
