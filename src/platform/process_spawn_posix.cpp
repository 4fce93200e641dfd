#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix_call.h"
#include "platform/process_spawn.h"

extern char** environ;

namespace vantmoor::platform {

namespace fs = std::filesystem;

namespace {

// Children whose waiter could not be started; the next spawn or sweep
// collects those that have ended.
struct HandedOverChildren {
  std::mutex mutex;
  std::vector<int> pids;
};

HandedOverChildren& handed_over() {
  static auto* children = new HandedOverChildren;  // never destroyed: used until exit
  return *children;
}

// Owns the spawn descriptions for the length of one call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_made = false;
  bool attributes_made = false;

  ~SpawnSetup() {
    if (actions_made)
      posix_spawn_file_actions_destroy(&actions);
    if (attributes_made)
      posix_spawnattr_destroy(&attributes);
  }
};

// Fills in the spawn descriptions; 0 or the error number of the first step
// that failed.
int prepare(SpawnSetup& setup, const fs::path& working_folder) {
  if (int error = posix_spawn_file_actions_init(&setup.actions))
    return error;
  setup.actions_made = true;
  if (int error = posix_spawnattr_init(&setup.attributes))
    return error;
  setup.attributes_made = true;

  posix_spawn_file_actions_t* actions = &setup.actions;
  const int steps[] = {
      posix_spawn_file_actions_addchdir_np(actions, working_folder.c_str()),
      posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
      posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
      posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0),
      // Close-on-exec is the rule for our own descriptors, but a library may
      // open one without it; the data root's lock must never pass to a game.
      posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1),
  };
  for (int error : steps)
    if (error != 0)
      return error;

  // A worker thread's blocked signals or an ignored SIGPIPE are the
  // launcher's business, not the game's.
  sigset_t no_signals;
  sigset_t every_signal;
  sigemptyset(&no_signals);
  sigfillset(&every_signal);
  sigdelset(&every_signal, SIGKILL);
  sigdelset(&every_signal, SIGSTOP);
  const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  const int attribute_steps[] = {
      posix_spawnattr_setflags(&setup.attributes, flags),
      posix_spawnattr_setsigmask(&setup.attributes, &no_signals),
      posix_spawnattr_setsigdefault(&setup.attributes, &every_signal),
  };
  for (int error : attribute_steps)
    if (error != 0)
      return error;
  return 0;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0)
    return;
  HandedOverChildren& children = handed_over();
  std::lock_guard lock(children.mutex);
  children.pids.push_back(pid_);
}

void ChildProcess::wait() {
  if (pid_ <= 0)
    return;
  int status = 0;
  // Any failure other than an interruption means there is nothing to collect.
  retry_on_eintr([&] { return ::waitpid(pid_, &status, 0); });
  pid_ = -1;
}

void collect_finished_children() {
  HandedOverChildren& children = handed_over();
  std::lock_guard lock(children.mutex);
  std::erase_if(children.pids, [](int pid) {
    int status = 0;
    const pid_t done = retry_on_eintr([&] { return ::waitpid(pid, &status, WNOHANG); });
    return done != 0;  // ended and collected, or not ours to collect any more
  });
}

Result<ChildProcess> start_detached_process(const fs::path& program,
                                            const fs::path& working_folder) {
  collect_finished_children();
  SpawnSetup setup;
  if (int error = prepare(setup, working_folder))
    return errno_failure(error);
  std::string program_text = program.string();
  char* const arguments[] = {program_text.data(), nullptr};
  pid_t pid = -1;
  if (int error = ::posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attributes,
                                arguments, environ))
    return errno_failure(error);
  return ChildProcess(pid);
}

}  // namespace vantmoor::platform
