/*
 * Fills the shell configuration from the build's constants, section by section. The
 * development-server address is the one value checked here, and the form without an argument
 * passes the built-in address to the other.
 */
#include "config/shell_config.h"

#include "build_config.h"
#include "config/product_identity.h"
#include "config/updater_config.h"

namespace vantmoor::config {

Result<ShellConfig> build_shell_config() {
  return build_shell_config(DEV_SERVER_URL);
}

Result<ShellConfig> build_shell_config(std::string_view dev_server_url) {
  ShellConfig config;
  config.product_name = std::string(PRODUCT_NAME);
  config.version = std::string(APP_VERSION);
  config.identifier = std::string(APP_IDENTIFIER);
  config.app.windows.push_back(build_main_window_config());
  config.app.security = build_security_config();

  std::optional<url::Url> dev_url = url::parse(dev_server_url);
  // An address that does not parse abandons the sections filled so far; the caller gets the
  // failure, never a partial configuration.
  if (!dev_url)
    return Failure{"the development server address \"" + std::string(dev_server_url) +
                   "\" is not a valid URL"};
  config.build.dev_url = std::move(dev_url);
  config.build.frontend_dist = std::string(FRONTEND_DIST_DIR);

  config.bundle.icons = {std::string(BUNDLE_ICON)};
  config.bundle.webview_install_mode = WEBVIEW_INSTALL_MODE;

  UpdaterPluginConfig updater;
  updater.pubkey = std::string(UPDATER_PUBLIC_KEY);
  updater.require_signed_version = UPDATER_REQUIRE_SIGNED_VERSION;
  updater.windows.install_mode = std::string(UPDATER_INSTALL_MODE);
  // The plugin's name is the map key. The settings are moved away here, so their fields must be
  // set above this line.
  config.plugins.emplace(std::string(UPDATER_PLUGIN_NAME), std::move(updater));
  return config;
}

}  // namespace vantmoor::config
