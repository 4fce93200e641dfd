#include "public_app/launcher_shell.h"

namespace vantmoor::app {

std::unique_ptr<LauncherShell> build_launcher_shell() {
  auto shell = std::make_unique<LauncherShell>();
  shell->app_identifier = "games.vantmoor.launcher";
  platform::ShellWindowSettings& window = shell->options.window;
  window.title = "Vantmoor Games";
  window.width = 1280;
  window.height = 820;
  window.min_width = 980;
  window.min_height = 680;
  window.centred = true;
  shell->options.start_path = "/index.html";
  shell->options.serve_asset = [](std::string_view) { return std::optional<platform::ServedAsset>(); };
  return shell;
}

}  // namespace vantmoor::app
