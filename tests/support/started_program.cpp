/*
 * Starts a program by fork and exec, then watches /proc until the new process really runs it, so
 * that a test never acts on a half-started child. The program leads its own process group, which
 * lets the destructor reach its children too. Failing to start aborts the test process.
 */
#include "support/started_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vantmoor::test_support {

namespace fs = std::filesystem;

StartedProgram::StartedProgram(std::vector<std::string> arguments, const fs::path& working_folder,
                               std::vector<std::string> environment) {
  // These arrays point into the by-value parameters and are complete before the fork, because
  // allocating in the child could hang on a lock another thread held.
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry)
    envp.push_back(*entry);
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string folder = working_folder.string();
  std::error_code error;
  // Resolved because /proc gives the executable's real path, which a path through a link would
  // never equal. For the same reason arguments[0] must be a binary: a script would show its
  // interpreter.
  const fs::path program = fs::canonical(arguments.at(0), error);
  const pid_t parent = ::getpid();

  // Only system calls between the fork and the exec.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Its output does not belong among the test's.
    const int null = ::open("/dev/null", O_RDWR);
    // If the parent died before the death signal was set, no signal would come; a changed parent
    // id reveals that.
    if (::getppid() != parent || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 ||
        ::dup2(null, 2) < 0 || ::chdir(folder.c_str()) != 0)
      ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid_ < 0 || error) {
    std::fprintf(stderr, "started program: cannot start %s\n", arguments[0].c_str());
    std::abort();
  }
  ::setpgid(pid_, pid_);  // either side may come first
  // The exec has happened once /proc names the program; waits far above an
  // exec's need, even on a busy machine.
  const fs::path exe_link = "/proc/" + std::to_string(pid_) + "/exe";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    // Until the exec, the link still names the test's own executable.
    if (fs::read_symlink(exe_link, error) == program)
      return;
    int status = 0;
    // WNOHANG returns 0 while the child lives, so a match means it ended before it was seen
    // running.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      std::fprintf(stderr, "started program: %s ended at once\n", arguments[0].c_str());
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::fprintf(stderr, "started program: %s did not start\n", arguments[0].c_str());
  std::abort();
}

StartedProgram::~StartedProgram() {
  ::kill(-pid_, SIGKILL);
  end_program_only();
}

void StartedProgram::end_program_only() {
  // Once collected, the process id may be given to another process, so it must not be killed or
  // waited for again.
  if (collected_)
    return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  collected_ = true;
}

}  // namespace vantmoor::test_support
