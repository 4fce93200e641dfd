// A real process started from a chosen executable file: a copy of the
// system's sleep program placed where a test wants a game to run from.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace vantmoor::test_support {

class HelperProcess {
 public:
  // Copies /bin/sleep to `executable` (parents created) and starts it there;
  // aborts the test run when it cannot.
  explicit HelperProcess(const std::filesystem::path& executable);
  // Kills and reaps the process.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Kills and reaps it now; the destructor then does nothing.
  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace vantmoor::test_support
