// Starting a program that lives on its own (a game): detached from the
// launcher so that closing the launcher never ends it, given nothing of the
// launcher but its environment.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"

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
  friend Result<ChildProcess> start_detached_process(const std::filesystem::path&,
                                                     const std::filesystem::path&);
  explicit ChildProcess(int pid) : pid_(pid) {}

  int pid_ = -1;
};

// Starts `program` with no arguments, the launcher's environment unchanged,
// `working_folder` as its working folder and standard input, output and
// error on the null device. It runs in a session of its own, with default
// signal handling and no blocked signals, and inherits no other descriptor
// of the launcher (none from 3 up, close-on-exec or not). A failure to start
// (the folder, the program, or a program the system cannot run) is the
// system's error text; nothing was started then. Also collects handed-over
// children that have ended.
Result<ChildProcess> start_detached_process(const std::filesystem::path& program,
                                            const std::filesystem::path& working_folder);

// Collects every handed-over child that has ended; never waits.
void collect_finished_children();

}  // namespace vantmoor::platform
