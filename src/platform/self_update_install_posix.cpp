#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/detached_start.h"
#include "platform/native_program.h"
#include "platform/posix_call.h"
#include "platform/self_update_install.h"
#include "platform/unique_fd.h"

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

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0)
      return errno_failure();
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

// Writes `bytes` as a new executable file `name` in the folder open at
// `folder`: the installer's own copy on disk, which its path names. It is
// never what starts (sealed_copy is).
Result<void> write_installer_file(int folder, const char* name, std::string_view bytes) {
  UniqueFd writer(retry_on_eintr([&] {
    return ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  }));
  if (!writer.valid())
    return errno_failure();
  RETURN_IF_ERROR(write_all(writer.get(), bytes));
  // The creation mode passed through the umask; the owner must be able to run it.
  if (::fchmod(writer.get(), 0700) != 0)
    return errno_failure();
  if (int error = writer.close(); error != 0)
    return errno_failure(error);
  return success();
}

// A memory file holding exactly `bytes`, sealed so that nothing (this
// process included) can change, grow or shrink it any more, open for reading
// only: what the installer starts from is the verified bytes themselves, not
// a file on disk that another program of this user could rewrite between the
// write and the start.
Result<UniqueFd> sealed_copy(std::string_view bytes) {
  // MFD_EXEC (Linux 6.3, absent from older headers) keeps the file runnable
  // where the system seals memory files against running by default; older
  // kernels refuse the flag and run any memory file.
  constexpr unsigned kRunnable = 0x0010U;
  constexpr unsigned kFlags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
  UniqueFd writable(::memfd_create(kInstallerName, kFlags | kRunnable));
  if (!writable.valid() && errno == EINVAL)
    writable.reset(::memfd_create(kInstallerName, kFlags));
  if (!writable.valid())
    return errno_failure();
  RETURN_IF_ERROR(write_all(writable.get(), bytes));
  if (::fcntl(writable.get(), F_ADD_SEALS,
              F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
    return errno_failure();
  // A program cannot start while a descriptor open for writing to its file
  // exists (older kernels), so the start uses a read-only one.
  const std::string self = "/proc/self/fd/" + std::to_string(writable.get());
  UniqueFd readable(retry_on_eintr([&] { return ::open(self.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!readable.valid())
    return errno_failure();
  return readable;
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

// Starts the sealed copy open at `program` with `name` as its own name
// (the path of its copy on disk) and the folder open at `folder` as its
// working folder, as a game starts (process_spawn.h): a session of its own,
// standard streams on /dev/null, default signal handling, nothing of ours
// from descriptor 3 up.
Result<void> start_installer(int program, int folder, const std::string& name,
                             const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int error = 0;
  // The memory file is briefly busy when another thread forked while it was
  // still open for writing.
  for (int attempt = 0; attempt < 20; ++attempt) {
    pid_t pid = 0;
    error = start_detached(ProgramImage{.descriptor = program, .path = {}}, argv, folder, pid);
    if (error != ETXTBSY)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (error != 0)
    return errno_failure(error);
  return success();
}

// What starts: the sealed copy of the verified bytes, in the private folder
// that also holds the installer's file.
struct Installer {
  UniqueFd folder;
  UniqueFd program;
};

Result<Installer> prepare_installer(const std::string& folder, std::string_view bytes) {
  Installer installer;
  installer.folder.reset(retry_on_eintr(
      [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!installer.folder.valid())
    return errno_failure();
  RETURN_IF_ERROR(write_installer_file(installer.folder.get(), kInstallerName, bytes));
  ASSIGN_OR_RETURN(installer.program, sealed_copy(bytes));
  return installer;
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
    Result<Installer> prepared = prepare_installer(folder, installer);
    if (!prepared) {
      remove_private_folder(folder, program);
      return prepared.failure();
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
    Result<void> started =
        start_installer(prepared->program.get(), prepared->folder.get(), program, arguments);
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
