// What start-up takes from the built-in shell configuration: the window, its
// icon, how the page's files are served with their policy, and the identity.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/command_authority.h"
#include "config/shell_context.h"
#include "platform/web_view_shell.h"
#include "public_app/updater_settings.h"

namespace vantmoor::app {

struct LauncherShell {
  platform::WebViewShellOptions options;  // window, icon, start page, asset serving
  std::string app_identifier;
  std::shared_ptr<const config::CommandAuthority> authority;
  // The self-updater's settings, read from its plugin settings entry.
  UpdaterSettings updater_settings;
};

// Builds the shell from the finished configuration. Fails only when the
// updater refuses its settings ("plugins.updater: " and the reason).
Result<LauncherShell> build_launcher_shell(config::ShellContext built);

// The Content-Type of an embedded file, by the key's extension.
std::string_view asset_content_type(std::string_view key);

}  // namespace vantmoor::app
