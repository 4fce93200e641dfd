// The application's configuration for the desktop shell: identity, the one
// window, the security settings, the build and bundle sections and the plugin
// settings. Every value is a constant of the build.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "common/whatwg_url.h"
#include "config/main_window_config.h"
#include "config/security_config.h"

namespace vantmoor::config {

struct AppSection {
  std::vector<MainWindowConfig> windows;
  SecurityConfig security;
  bool operator==(const AppSection&) const = default;
};

// Where the front end came from; read by no part of the running launcher.
struct BuildSection {
  std::optional<url::Url> dev_url;
  std::optional<std::string> frontend_dist;  // the folder form, never resolved
  bool operator==(const BuildSection&) const = default;
};

// How the installer puts the WebView2 runtime on a Windows machine. Only the
// fixed-version runtime names a folder; the bootstrappers and the offline
// installer carry a silent option.
struct WebviewInstallMode {
  enum class Kind {
    kSkip,
    kDownloadBootstrapper,
    kEmbedBootstrapper,
    kOfflineInstaller,
    kFixedRuntime
  };
  Kind kind = Kind::kDownloadBootstrapper;
  bool silent = true;
  std::string fixed_runtime_path;  // only for kFixedRuntime

  bool is_fixed_runtime() const { return kind == Kind::kFixedRuntime; }
  bool operator==(const WebviewInstallMode&) const = default;
};

// WEBVIEW_INSTALL_MODE: the download bootstrapper, silent.
inline const WebviewInstallMode WEBVIEW_INSTALL_MODE{
    WebviewInstallMode::Kind::kDownloadBootstrapper, true, {}};

struct BundleSection {
  std::vector<std::string> icons;
  WebviewInstallMode webview_install_mode;
  bool operator==(const BundleSection&) const = default;
};

// UpdaterPluginConfig: the self-updater's fixed settings, the value of the
// plugin settings entry "updater".
struct UpdaterWindowsConfig {
  std::string install_mode = "passive";
  bool operator==(const UpdaterWindowsConfig&) const = default;
};
struct UpdaterPluginConfig {
  std::string pubkey;  // UPDATER_PUBLIC_KEY: Base64 of a minisign public-key file
  bool require_signed_version = true;
  UpdaterWindowsConfig windows;
  bool operator==(const UpdaterPluginConfig&) const = default;
};

inline constexpr std::string_view UPDATER_PLUGIN_NAME = "updater";

struct ShellConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  std::unordered_map<std::string, UpdaterPluginConfig> plugins;
  bool operator==(const ShellConfig&) const = default;
};

// The configuration of this build. Fails only if DEV_SERVER_URL does not parse.
Result<ShellConfig> build_shell_config();

// The same, with another development-server address (which may not parse).
Result<ShellConfig> build_shell_config(std::string_view dev_server_url);

}  // namespace vantmoor::config
