#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/native_program.h"
#include "platform/posix_call.h"
#include "platform/self_update_install.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace vantmoor::platform {
namespace {

constexpr const char* kInstallerName = "vantmoor-games-installer";
constexpr const char* kOwnProgram = "/proc/self/exe";

std::string temporary_base() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

// A new folder (mode 0700) below the temporary folder.
Result<std::string> make_private_folder() {
  std::string folder = temporary_base() + "/vantmoor-update-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr)
    return errno_failure();
  return folder;
}

Result<void> write_executable(const std::string& path, std::string_view bytes) {
  UniqueFd fd(retry_on_eintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  }));
  if (!fd.valid())
    return errno_failure();
  while (!bytes.empty()) {
    const ssize_t written =
        retry_on_eintr([&] { return ::write(fd.get(), bytes.data(), bytes.size()); });
    if (written < 0)
      return errno_failure();
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // The creation mode passed through the umask; the owner must be able to run it.
  if (::fchmod(fd.get(), 0700) != 0 || ::fsync(fd.get()) != 0)
    return errno_failure();
  if (int error = fd.close(); error != 0)
    return errno_failure(error);
  return success();
}

std::vector<char*> argument_vector(const std::string& program,
                                   const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts `program` in `folder` in a session of its own, standard streams on
// /dev/null, default signal handling, nothing of ours inherited.
Result<void> start_detached(const std::string& program, const std::string& folder,
                            const std::vector<std::string>& arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int error = ::posix_spawn_file_actions_init(&actions); error != 0)
    return errno_failure(error);
  if (int error = ::posix_spawnattr_init(&attributes); error != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return errno_failure(error);
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  int error = 0;
  for (int stream = 0; stream < 3 && error == 0; ++stream) {
    error = ::posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                               stream == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (error == 0)
    error = ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (error == 0) {
    error = ::posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (error == 0)
    error = ::posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0)
    error = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (error == 0) {
    std::vector<char*> argv = argument_vector(program, arguments);
    // A just-written program is briefly busy when another thread forked
    // while its file was open for writing.
    for (int attempt = 0; attempt < 20; ++attempt) {
      pid_t pid = 0;
      error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
      if (error != ETXTBSY)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    return errno_failure(error);
  return success();
}

// Best effort after a failed write, hook or start: nothing of an installer
// that does not run is left in the temporary folder.
void remove_private_folder(const std::string& folder, const std::string& program) {
  ::unlink(program.c_str());
  ::rmdir(folder.c_str());
}

class PosixSelfUpdateInstall final : public SelfUpdateInstall {
 public:
  using EndProcess = std::function<void(int)>;
  using ReplaceProcess = std::function<void(const std::vector<std::string>&)>;

  PosixSelfUpdateInstall(EndProcess end_process, ReplaceProcess replace_process)
      : end_process_(std::move(end_process)), replace_process_(std::move(replace_process)) {}

  Result<void> install_and_exit(std::string_view installer,
                                const std::vector<std::string>& arguments,
                                const std::function<void()>& before_exit) const override {
    if (!is_native_program(installer))
      return Failure{std::string(INVALID_UPDATER_BINARY)};
    ASSIGN_OR_RETURN(std::string folder, make_private_folder());
    const std::string program = folder + "/" + kInstallerName;
    Result<void> written = write_executable(program, installer);
    if (!written) {
      remove_private_folder(folder, program);
      return written;
    }
    // The shell's last words come before the installer starts, as the
    // installer may replace the running program at once. A hook that throws
    // ends the update: its installer does not stay behind either.
    if (before_exit) {
      try {
        before_exit();
      } catch (...) {
        remove_private_folder(folder, program);
        throw;
      }
    }
    Result<void> started = start_detached(program, folder, arguments);
    if (!started) {
      remove_private_folder(folder, program);
      return started;
    }
    end_process_(0);
    return success();
  }

  Result<void> restart(const std::vector<std::string>& arguments) const override {
    if (replace_process_) {
      replace_process_(arguments);
      return success();
    }
    const std::string program = kOwnProgram;
    std::vector<char*> argv = argument_vector(program, arguments);
    ::execv(program.c_str(), argv.data());
    return errno_failure();
  }

 private:
  EndProcess end_process_;
  ReplaceProcess replace_process_;
};

// Ends at once: nothing of the launcher's own shutdown runs after the
// installer has started.
void end_now(int exit_code) {
  std::fflush(nullptr);
  ::_exit(exit_code);
}

}  // namespace

std::shared_ptr<const SelfUpdateInstall> system_self_update_install() {
  return std::make_shared<PosixSelfUpdateInstall>(&end_now, nullptr);
}

#if VANTMOOR_TESTING
std::shared_ptr<const SelfUpdateInstall> self_update_install_with_hooks(ProcessEndHooks hooks) {
  return std::make_shared<PosixSelfUpdateInstall>(std::move(hooks.end_process),
                                                  std::move(hooks.replace_process));
}
#endif

}  // namespace vantmoor::platform
