// What start-up takes from the built-in shell configuration: the window, its
// icon, how the page's files are served, and the identity texts.
#pragma once

#include <memory>
#include <string>

#include "platform/web_view_shell.h"

namespace vantmoor::app {

struct LauncherShell {
  platform::WebViewShellOptions options;  // window, icon, start page, asset serving
  std::string app_identifier;
};

// Builds the configuration; runs on the configuration thread. A failure of
// its built-in checks ends that thread abnormally (throws), which start-up
// reports and turns into exit code 101.
std::unique_ptr<LauncherShell> build_launcher_shell();

}  // namespace vantmoor::app
