// What every command finds in the shell's managed state: the shared engine
// (registered by the setup step; its jobs run on its worker pool), the
// command authority and the self-updater's context.
#pragma once

#include <memory>

#include "config/command_authority.h"
#include "engine/engine.h"
#include "public_app/self_updater.h"

namespace vantmoor::app {

struct LauncherState {
  // Null until the setup step has opened the engine.
  std::shared_ptr<engine::Engine> engine;
  // Decides every request of a page before it reaches a command.
  std::shared_ptr<const config::CommandAuthority> authority;
  // What every self-updater starts from: set before the window opens.
  std::shared_ptr<const UpdaterContext> updater;
};

}  // namespace vantmoor::app
