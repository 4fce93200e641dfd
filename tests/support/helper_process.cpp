#include "support/helper_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace vantmoor::test_support {

namespace fs = std::filesystem;

HelperProcess::HelperProcess(const fs::path& executable) {
  std::error_code error;
  fs::create_directories(executable.parent_path(), error);
  fs::copy_file("/bin/sleep", executable, fs::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "helper process: cannot copy sleep: %s\n", error.message().c_str());
    std::abort();
  }
  std::string program = executable.string();
  std::string seconds = "600";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "helper process: cannot start %s\n", program.c_str());
    std::abort();
  }
  // The exec has happened once /proc names the new program.
  fs::path exe_link = "/proc/" + std::to_string(pid_) + "/exe";
  // Waits up to far above an exec's need, even on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::read_symlink(exe_link, error) == executable)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "helper process: %s did not start\n", program.c_str());
  std::abort();
}

HelperProcess::~HelperProcess() {
  stop();
}

void HelperProcess::stop() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace vantmoor::test_support
