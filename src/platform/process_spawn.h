// Starting a program that lives on its own (a game, the launcher's
// installer): detached from the launcher so that closing the launcher never
// ends it, given nothing of the launcher but its environment. The program is
// started from an open descriptor, so the bytes that run are the bytes that
// were read through it, whatever happens to its name meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace vantmoor::platform {

// A started child process that has not been collected yet. Move-only.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  // A child that was never waited for is handed over to be collected later
  // (collect_finished_children); it keeps running and is never ended.
  ~ChildProcess();

  // The system's process identifier.
  std::int64_t id() const { return pid_; }

  // Blocks until the process ends and collects it, releasing what the
  // system keeps for it. Its exit status and any error of the wait are
  // ignored. Afterwards the object holds no process.
  void wait();

 private:
  friend Result<ChildProcess> start_detached_process(const UniqueFd&,
                                                     const std::vector<std::string>&,
                                                     const UniqueFd&);
  explicit ChildProcess(int pid) : pid_(pid) {}

  int pid_ = -1;
};

// A program file held open for starting, with the SHA-256 and size of the
// bytes read through that same descriptor.
struct OpenedProgram {
  UniqueFd fd;
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t size = 0;
};

// Opens the regular file `program` for reading and hashes it through the
// descriptor. Below a registered data root it is reached beneath the root
// with no link followed (a link gives the link guard's message); a FIFO,
// socket or device is refused without waiting on it. Other failures are the
// system's error text.
Result<OpenedProgram> open_program(const std::filesystem::path& program);

// Opens the folder `folder` to be a working folder, reached as open_program
// reaches a file (a link in its place gives the link guard's message).
Result<UniqueFd> open_working_folder(const std::filesystem::path& folder);

// Starts the program open at `program` (see open_program) with `arguments`
// (the first is the name the program sees as its own), the launcher's
// environment unchanged, the folder open at `working_folder` as its working
// folder and standard input, output and error on the null device. It runs in
// a session of its own, with default signal handling and no blocked signals,
// and inherits no other descriptor of the launcher (none from 3 up,
// close-on-exec or not), except that a script ("#!") keeps the descriptor
// its interpreter reads it through. A failure to start (the folder, the
// program, or a program the system cannot run) is the system's error text;
// nothing was started then. Also collects handed-over children that have
// ended.
Result<ChildProcess> start_detached_process(const UniqueFd& program,
                                            const std::vector<std::string>& arguments,
                                            const UniqueFd& working_folder);

// Collects every handed-over child that has ended; never waits.
void collect_finished_children();

}  // namespace vantmoor::platform
