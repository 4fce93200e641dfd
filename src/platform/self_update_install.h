// The operating-system steps of the launcher's update of itself: starting
// a verified installer in place of the running launcher, and starting the
// launcher's own program afresh.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantmoor::platform {

inline constexpr std::string_view INVALID_UPDATER_BINARY = "invalid updater binary format";

class SelfUpdateInstall {
 public:
  virtual ~SelfUpdateInstall() = default;

  // Writes `installer` (bytes already verified) as a new executable file
  // into a new folder that only this user may enter, runs `before_exit` when
  // set, starts the installer there with `arguments` (after the written
  // file's path, its own name) and ends this process with exit code 0. It
  // starts as a game does (process_spawn.h): nothing of this process from
  // descriptor 3 up. What starts:
  // - where the system allows one, a sealed memory copy of exactly those
  //   bytes, which nothing can change once made: the verified bytes are the
  //   bytes that run, whatever is rewritten meanwhile;
  // - where it does not (memfd_create refused by a sandbox, runnable memory
  //   files refused by vm.memfd_noexec, no /proc, the copy's start refused),
  //   the written file, from a descriptor through which it was found to hold
  //   exactly those bytes: a file swapped in under its name never runs, but a
  //   rewrite of that same file in place by a program of this user between
  //   the check and the start is not caught, as for a game's native program.
  // Bytes that are no native program of this platform are refused with
  // INVALID_UPDATER_BINARY. Returns only when a step failed, with the
  // system's text (when neither start succeeds, the written file's); nothing
  // is started then and the folder is removed again.
  virtual Result<void> install_and_exit(std::string_view installer,
                                        const std::vector<std::string>& arguments,
                                        const std::function<void()>& before_exit) const = 0;

  // Replaces this process by a new start of the launcher's own program with
  // `arguments` (after the program path). Returns only when that failed.
  virtual Result<void> restart(const std::vector<std::string>& arguments) const = 0;
};

// The real steps of this platform.
std::shared_ptr<const SelfUpdateInstall> system_self_update_install();

#if VANTMOOR_TESTING
// The real steps, except that ending and replacing the process go to these
// hooks, which may return; a test so sees them without losing its runner.
struct ProcessEndHooks {
  std::function<void(int exit_code)> end_process;
  std::function<void(const std::vector<std::string>& arguments)> replace_process;
};
std::shared_ptr<const SelfUpdateInstall> self_update_install_with_hooks(ProcessEndHooks hooks);
#endif

}  // namespace vantmoor::platform
