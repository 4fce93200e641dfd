// Starting a program that lives on its own (a game): detached from the
// launcher so that closing the launcher never ends it, given nothing of the
// launcher but its environment, to which the game's mark is added. A native
// program is started from the descriptor it was hashed through, so a file
// swapped in under its name afterwards never runs; that does not hold against
// a rewrite of the same file in place between the hash and the start. A
// script is started by its name (see start_detached_process).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace vantmoor::platform {

struct OpenedProgram;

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
  friend Result<ChildProcess> start_detached_process(const OpenedProgram&,
                                                     const std::vector<std::string>&,
                                                     const UniqueFd&, std::string_view);
  explicit ChildProcess(int pid) : pid_(pid) {}

  int pid_ = -1;
};

// A program file held open for starting, with the SHA-256 and size of the
// bytes read through that same descriptor.
struct OpenedProgram {
  UniqueFd fd;
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t size = 0;
  std::filesystem::path path;  // the name it was opened by
  // Its first bytes, read through `fd`, are those of a native program of
  // this platform (which the system starts without an interpreter).
  bool native = false;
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

// Starts `program` (see open_program) with `arguments` (the first is the
// name the program sees as its own), the launcher's environment with the
// game mark (game_mark.h) naming `game_id` in place of any the launcher had
// (child_environment), the folder open at `working_folder` as its working
// folder and standard input, output and error on the null device. It runs in
// a session of its own, with default signal handling and no blocked signals,
// and inherits no descriptor of the launcher from 3 up (close-on-exec or not,
// its own program's included).
//
// A native program starts from `program.fd`: what runs is what that
// descriptor holds, whatever the name leads to meanwhile. Any other program
// (a "#!" script, which the system hands to its interpreter) starts by
// `program.path`, so that the interpreter gets that path as the script's
// name and the script finds its files beside itself; the name is resolved
// again then, so a file swapped in under it after the hash is what runs.
//
// A failure to start (the folder, the program, or a program the system
// cannot run, an empty `game_id` or one holding a NUL) is the system's error
// text; nothing was started then. Also collects handed-over children that
// have ended.
Result<ChildProcess> start_detached_process(const OpenedProgram& program,
                                            const std::vector<std::string>& arguments,
                                            const UniqueFd& working_folder,
                                            std::string_view game_id);

// Collects every handed-over child that has ended; never waits.
void collect_finished_children();

}  // namespace vantmoor::platform
