#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/detached_start.h"
#include "platform/fs/file_digest.h"
#include "platform/fs/race_free_open.h"
#include "platform/fs/regular_file.h"
#include "platform/native_program.h"
#include "platform/posix_call.h"
#include "platform/process_spawn.h"
#include "platform/sha256.h"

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

// Opens a file or folder for starting a program: below a registered root
// beneath it, no link followed anywhere on the way; elsewhere no link in the
// final component. A FIFO is not waited on.
Result<UniqueFd> open_for_start(const fs::path& path, int flags) {
  return open_path(path, flags | O_NOFOLLOW | O_NONBLOCK);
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

Result<OpenedProgram> open_program(const fs::path& program) {
  ASSIGN_OR_RETURN(UniqueFd fd, open_for_start(program, O_RDONLY));
  if (int refusal = regular_file_refusal(fd.get()); refusal != 0)
    return errno_failure(refusal);
  // Read by offset, the descriptor's position left alone: a native program
  // starts from this very descriptor.
  char magic[4] = {};
  const ssize_t got = retry_on_eintr([&] { return ::pread(fd.get(), magic, sizeof magic, 0); });
  if (got < 0)
    return errno_failure();
  const bool native = is_native_program(std::string_view(magic, static_cast<std::size_t>(got)));
  Sha256 hasher;
  ASSIGN_OR_RETURN(std::uint64_t size, hash_descriptor_into(fd.get(), hasher, CancelToken()));
  return OpenedProgram{std::move(fd), to_hex(hasher.finish()), size, program, native};
}

Result<UniqueFd> open_working_folder(const fs::path& folder) {
  return open_for_start(folder, O_RDONLY | O_DIRECTORY);
}

Result<ChildProcess> start_detached_process(const OpenedProgram& program,
                                            const std::vector<std::string>& arguments,
                                            const UniqueFd& working_folder,
                                            std::string_view game_id) {
  // The child enters its working folder before it starts a program by name.
  assert(program.native || program.path.is_absolute());
  collect_finished_children();
  const ProgramImage image = program.native
                                 ? ProgramImage{.descriptor = program.fd.get(), .path = {}}
                                 : ProgramImage{.descriptor = -1, .path = program.path};
  if (game_id.empty())
    return errno_failure(EINVAL);  // every game carries its mark
  pid_t pid = -1;
  if (int error = start_detached(image, arguments, working_folder.get(), game_id, pid))
    return errno_failure(error);
  return ChildProcess(pid);
}

}  // namespace vantmoor::platform
