// A real process started from a chosen executable file: a copy of the
// system's sleep program placed where a test wants a game to run from.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "support/started_program.h"

namespace vantmoor::test_support {

class HelperProcess {
 public:
  // Copies /bin/sleep to `executable` (parents created) and starts it there;
  // aborts the test run when it cannot.
  explicit HelperProcess(const std::filesystem::path& executable);
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // -1 once stopped.
  pid_t pid() const { return program_ ? program_->pid() : -1; }
  // Kills and reaps it now; the destructor then does nothing.
  void stop() { program_.reset(); }

 private:
  std::optional<StartedProgram> program_;
};

}  // namespace vantmoor::test_support
