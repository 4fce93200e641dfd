/*
 * Spawns the opener with its output discarded and leaves the wait for it to a detached thread, so
 * the caller learns whether the start worked, not whether a folder window appeared.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/open_folder.h"
#include "platform/system_error.h"

namespace vantmoor::platform {

Result<void> open_folder_in_file_manager(const std::string& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's chatter does not belong on the launcher's terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv takes pointers to writable characters, hence local copies that live until the spawn call
  // is over.
  std::string program = "xdg-open";
  std::string argument = folder;
  char* argv[] = {program.data(), argument.data(), nullptr};
  std::vector<char*> environment = child_environment();
  pid_t pid = 0;
  // The error number comes back as the return value, so errno is not consulted.
  int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error == ENOENT)
    return Failure{"program not found"};
  if (error != 0)
    return Failure{system_error_text(error)};
  try {
    // pid is captured by value because this function returns without waiting for the thread.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a waiter the child stays a zombie until the launcher exits.
  }
  return {};
}

}  // namespace vantmoor::platform
