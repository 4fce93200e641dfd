#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/detached_start.h"
#include "platform/fault_point.h"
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
// `folder`: the installer's own copy on disk, which its path names, and what
// starts when no sealed copy can (start_written_file).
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

// A memory file holding exactly `bytes`, sealed so that nothing (this
// process included) can change, grow or shrink it any more, open for reading
// only: what the installer starts from is the verified bytes themselves, not
// a file on disk that another program of this user could rewrite between the
// write and the start.
Result<UniqueFd> sealed_copy(std::string_view bytes) {
  if (fault_point("self_update.memfd_create"))
    return injected_failure();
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

// Starts the installer open at `program` with `name` as its own name
// (the path of its copy on disk) and the folder open at `folder` as its
// working folder, as a game starts (process_spawn.h): a session of its own,
// standard streams on /dev/null, default signal handling, nothing of ours
// from descriptor 3 up.
Result<void> start_installer(int program, int folder, const std::string& name,
                             const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int error = 0;
  // A file (memory or disk) is briefly busy when another thread forked
  // while it was still open for writing.
  for (int attempt = 0; attempt < 20; ++attempt) {
    pid_t pid = 0;
    error = start_detached(ProgramImage{.descriptor = program, .path = {}}, argv, folder,
                           /*game_id=*/{}, pid);
    if (error != ETXTBSY)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (error != 0)
    return errno_failure(error);
  return success();
}

// The sealed copy's start, which a system that refuses to run memory files
// (or a test, at its fault point) answers with EACCES.
Result<void> start_sealed_copy(int program, int folder, const std::string& name,
                               const std::vector<std::string>& arguments) {
  if (fault_point("self_update.start_sealed_copy"))
    return injected_failure();
  return start_installer(program, folder, name, arguments);
}

// Starts the installer's file written in the folder open at `folder`, from a
// descriptor through which it was just found to hold exactly `bytes`: where
// the system makes or runs no sealed memory copy. A rewrite of that same file
// in place between the check and the start is not caught; a name swapped in
// changes nothing, as the descriptor is what starts.
Result<void> start_written_file(int folder, const std::string& name, std::string_view bytes,
                                const std::vector<std::string>& arguments) {
  // Non-blocking, so that a pipe put in the file's place cannot hold the open.
  UniqueFd program(retry_on_eintr([&] {
    return ::openat(folder, kInstallerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  }));
  if (!program.valid())
    return errno_failure();
  ASSIGN_OR_RETURN(const bool intact, holds_exactly(program.get(), bytes));
  if (!intact)
    return errno_failure(EIO);
  return start_installer(program.get(), folder, name, arguments);
}

// The private folder that holds the installer's file, and the sealed copy of
// the verified bytes when the system made one (invalid otherwise).
struct Installer {
  UniqueFd folder;
  UniqueFd sealed;
};

Result<Installer> prepare_installer(const std::string& folder, std::string_view bytes) {
  Installer installer;
  installer.folder.reset(retry_on_eintr(
      [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!installer.folder.valid())
    return errno_failure();
  RETURN_IF_ERROR(write_installer_file(installer.folder.get(), kInstallerName, bytes));
  // A sandbox may refuse memory files, vm.memfd_noexec may refuse runnable
  // ones, /proc may be missing: the written file starts then.
  if (Result<UniqueFd> sealed = sealed_copy(bytes))
    installer.sealed = std::move(*sealed);
  return installer;
}

// The sealed copy first; the written file when there is none or its start is
// refused. When both fail, the file's failure is the answer: the memory
// copy's is expected on such systems, the file's names what blocks the update.
Result<void> start_prepared(const Installer& installer, const std::string& name,
                            std::string_view bytes, const std::vector<std::string>& arguments) {
  if (installer.sealed.valid() &&
      start_sealed_copy(installer.sealed.get(), installer.folder.get(), name, arguments))
    return success();
  return start_written_file(installer.folder.get(), name, bytes, arguments);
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
    Result<void> started = start_prepared(*prepared, program, installer, arguments);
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
