// A real program started with chosen arguments, working folder and extra
// environment entries, as a player or another program would start it. It
// runs in a process group of its own, which ends with the object (its
// children too) and with the test process, should that die first.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantmoor::test_support {

class StartedProgram {
 public:
  // Starts arguments[0] (an absolute path) with `arguments` in
  // `working_folder`, the test's environment plus `environment` ("NAME=value"
  // entries), and returns once the program runs; aborts the test run when it
  // cannot.
  StartedProgram(std::vector<std::string> arguments, const std::filesystem::path& working_folder,
                 std::vector<std::string> environment = {});
  // Kills the whole group and collects the program.
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Kills and collects the program alone; what it started runs on.
  void end_program_only();

 private:
  pid_t pid_ = -1;
  bool collected_ = false;
};

}  // namespace vantmoor::test_support
