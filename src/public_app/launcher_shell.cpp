/*
 * Turns the finished shell configuration into the options the web view is started with. The
 * configuration moves into one shared, constant context, and both the command authority and the
 * asset callback hold a share of it, so it lives as long as either does. Updater settings are read
 * first, and a failure there returns before window, icon or asset serving is set up. Later, the
 * callback resolves each requested path and adds a security policy to HTML pages.
 */
#include "public_app/launcher_shell.h"

#include <utility>

#include "config/product_identity.h"
#include "config/shell_context.h"

namespace vantmoor::app {

// Matches lower-case endings only: "index.html" is HTML, while "INDEX.HTML" falls through to the
// generic binary type.
std::string_view asset_content_type(std::string_view key) {
  if (key.ends_with(".html"))
    return "text/html; charset=utf-8";
  if (key.ends_with(".js"))
    return "text/javascript; charset=utf-8";
  if (key.ends_with(".css"))
    return "text/css; charset=utf-8";
  if (key.ends_with(".png"))
    return "image/png";
  if (key.ends_with(".svg"))
    return "image/svg+xml";
  if (key.ends_with(".json"))
    return "application/json";
  return "application/octet-stream";
}

namespace {

// The updater reads its entry of the plugin settings once, as the shell
// hands it over: a JSON object.
Result<UpdaterSettings> read_plugin_settings(const config::ShellConfig& shell_config) {
  // Prefixes both failure texts, so the reader can tell which configuration entry was refused.
  const std::string section = "plugins." + std::string(config::UPDATER_PLUGIN_NAME);
  const auto entry = shell_config.plugins.find(std::string(config::UPDATER_PLUGIN_NAME));
  if (entry == shell_config.plugins.end())
    return Failure{section + ": missing"};
  const config::UpdaterPluginConfig& plugin = entry->second;
  auto settings = read_updater_settings(updater_settings_entry(
      plugin.pubkey, plugin.require_signed_version, plugin.windows.install_mode));
  if (!settings)
    return Failure{section + ": " + settings.error()};
  return settings;
}

}  // namespace

Result<LauncherShell> build_launcher_shell(config::ShellContext built) {
  auto context = std::make_shared<const config::ShellContext>(std::move(built));
  // Only the first configured window is used, and the list must not be empty. The reference stays
  // valid because the context owns it.
  const config::MainWindowConfig& window = context->shell_config.app.windows.front();

  LauncherShell shell;
  ASSIGN_OR_RETURN(shell.updater_settings, read_plugin_settings(context->shell_config));
  shell.app_identifier = context->shell_config.identifier;
  // The context built the authority; the shell shares it and keeps the context alive.
  shell.authority = std::shared_ptr<const config::CommandAuthority>(context, &context->authority);
  platform::ShellWindowSettings& settings = shell.options.window;
  settings.title = window.title;
  settings.width = static_cast<int>(window.width);
  settings.height = static_cast<int>(window.height);
  // A minimum left out of the configuration is passed on as 0.
  settings.min_width = static_cast<int>(window.min_width.value_or(0));
  settings.min_height = static_cast<int>(window.min_height.value_or(0));
  settings.centred = window.center;
  // Without a configured colour, the background keeps the default of ShellWindowSettings.
  if (window.background_color) {
    const config::WindowColor& color = *window.background_color;
    settings.background[0] = color.red;
    settings.background[1] = color.green;
    settings.background[2] = color.blue;
    settings.background[3] = color.alpha;
  }
  if (context->window_icon)
    shell.options.icon = platform::ShellIcon{
        context->window_icon->rgba, context->window_icon->width, context->window_icon->height};
  // A window url of "index.html" becomes the start path "/index.html".
  shell.options.start_path = "/" + window.url;
  shell.options.serve_asset =
      [context](std::string_view path) -> std::optional<platform::ServedAsset> {
    std::optional<config::ResolvedAsset> asset = context->asset_table.resolve_asset(path);
    if (!asset)
      return std::nullopt;
    platform::ServedAsset served;
    served.bytes.assign(asset->contents.begin(), asset->contents.end());
    served.content_type = asset_content_type(asset->key);
    // The test uses the resolved key and not the requested path, as the two may differ. The hashes
    // belong to that one page and go into its policy; other file types are served without one.
    if (asset->key.ends_with(".html")) {
      std::vector<config::CspHashEntry> hashes = context->asset_table.page_csp_hashes(asset->key);
      served.content_security_policy =
          config::page_content_security_policy(context->shell_config.app.security, hashes)
              .value_or("");
    }
    return served;
  };
  return shell;
}

}  // namespace vantmoor::app
