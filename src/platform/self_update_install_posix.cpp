#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/native_program.h"
#include "platform/posix_call.h"
#include "platform/self_update_install.h"
#include "platform/start_from_descriptor.h"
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

// The installer's file, open for reading, and the folder that holds it.
struct WrittenInstaller {
  UniqueFd folder;
  UniqueFd program;
};

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0)
      return errno_failure();
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

// True when the file open at `fd` holds exactly `bytes`.
Result<bool> holds_exactly(int fd, std::string_view bytes) {
  std::vector<char> buffer(1048576, 0);
  std::uint64_t offset = 0;
  for (;;) {
    const ssize_t n = retry_on_eintr(
        [&] { return ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
    if (n < 0)
      return errno_failure();
    if (n == 0)
      return offset == bytes.size();
    const auto got = static_cast<std::size_t>(n);
    if (offset + got > bytes.size() ||
        std::string_view(buffer.data(), got) != bytes.substr(offset, got))
      return false;
    offset += got;
  }
}

// Writes `bytes` as a new executable file `name` in `folder` and opens it
// again for reading: the descriptor that is started, proved to hold the
// verified bytes. The file is reached through the folder's descriptor, never
// by a path that could be swapped meanwhile.
Result<WrittenInstaller> write_installer(const std::string& folder, const char* name,
                                         std::string_view bytes) {
  WrittenInstaller installer;
  installer.folder.reset(retry_on_eintr(
      [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!installer.folder.valid())
    return errno_failure();
  UniqueFd writer(retry_on_eintr([&] {
    return ::openat(installer.folder.get(), name,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  }));
  if (!writer.valid())
    return errno_failure();
  RETURN_IF_ERROR(write_all(writer.get(), bytes));
  // The creation mode passed through the umask; the owner must be able to run it.
  if (::fchmod(writer.get(), 0700) != 0 || ::fsync(writer.get()) != 0)
    return errno_failure();
  installer.program.reset(retry_on_eintr([&] {
    return ::openat(installer.folder.get(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  }));
  if (!installer.program.valid())
    return errno_failure();
  struct stat written {};
  struct stat reopened {};
  if (::fstat(writer.get(), &written) != 0 || ::fstat(installer.program.get(), &reopened) != 0)
    return errno_failure();
  // A program can start only once no descriptor is open for writing to it.
  if (int error = writer.close(); error != 0)
    return errno_failure(error);
  if (written.st_dev != reopened.st_dev || written.st_ino != reopened.st_ino)
    return errno_failure(EIO);  // the name no longer leads to the file written
  ASSIGN_OR_RETURN(const bool intact, holds_exactly(installer.program.get(), bytes));
  if (!intact)
    return errno_failure(EIO);
  return installer;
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

// Starts the installer from its descriptor in its folder, as a game starts
// (process_spawn.h): a session of its own, standard streams on /dev/null,
// default signal handling, nothing of ours from descriptor 3 up.
Result<void> start_detached(const WrittenInstaller& installer, const std::string& program,
                            const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int error = 0;
  // A just-written program is briefly busy when another thread forked
  // while its file was open for writing.
  for (int attempt = 0; attempt < 20; ++attempt) {
    pid_t pid = 0;
    error = start_from_descriptor(installer.program.get(), argv, installer.folder.get(), pid);
    if (error != ETXTBSY)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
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
    Result<WrittenInstaller> written = write_installer(folder, kInstallerName, installer);
    if (!written) {
      remove_private_folder(folder, program);
      return written.failure();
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
    Result<void> started = start_detached(*written, program, arguments);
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
