#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/detached_start.h"
#include "platform/environment.h"
#include "platform/game_mark.h"
#include "platform/posix_call.h"
#include "platform/unique_fd.h"

namespace vantmoor::platform {
namespace {

// Everything the child needs, made before the fork: between fork and exec
// the child may only make async-signal-safe calls (another thread may have
// held the allocator's lock at the fork).
struct ChildPlan {
  int program = -1;            // started from this descriptor when 0 or more,
  const char* path = nullptr;  // else by this name
  int working_folder = -1;
  int null_input = -1;
  int null_output = -1;
  int report = -1;  // write end of the close-on-exec pipe the parent reads
  int descriptor_limit = 0;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
};

[[noreturn]] void report_and_exit(const ChildPlan& plan, int error) {
  // A short write to an empty pipe is atomic; nothing is left to do if it fails.
  [[maybe_unused]] ssize_t written = ::write(plan.report, &error, sizeof error);
  ::_exit(127);
}

// Every descriptor from 3 up closes at the exec, those made without
// close-on-exec too (the program's own among them); the program's and the
// report's stay usable until then.
void close_on_exec_from_3(const ChildPlan& plan) {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
    return;
  for (int fd = 3; fd < plan.descriptor_limit; ++fd)
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void default_signals() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal)
    ::sigaction(signal, &defaults, nullptr);  // refused for SIGKILL, SIGSTOP and the library's own
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  if (::dup2(plan.null_input, STDIN_FILENO) < 0 || ::dup2(plan.null_output, STDOUT_FILENO) < 0 ||
      ::dup2(plan.null_output, STDERR_FILENO) < 0)
    report_and_exit(plan, errno);
  if (::fchdir(plan.working_folder) != 0)
    report_and_exit(plan, errno);
  if (::setsid() < 0)
    report_and_exit(plan, errno);
  close_on_exec_from_3(plan);
  default_signals();
  if (plan.program >= 0)
    ::execveat(plan.program, "", plan.argv, plan.envp, AT_EMPTY_PATH);
  else
    ::execve(plan.path, plan.argv, plan.envp);
  report_and_exit(plan, errno);
}

// A close-on-exec descriptor above the standard streams: the child puts
// /dev/null on 0, 1 and 2 and must not overwrite one of its own there.
int above_streams(int fd, UniqueFd& copy) {
  if (fd > STDERR_FILENO)
    return fd;
  copy.reset(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  return copy.get();
}

int open_null(int flags, UniqueFd& fd) {
  UniqueFd opened(retry_on_eintr([&] { return ::open("/dev/null", flags | O_CLOEXEC); }));
  if (!opened.valid())
    return -1;
  if (opened.get() > STDERR_FILENO) {
    fd = std::move(opened);
    return fd.get();
  }
  return above_streams(opened.get(), fd);
}

}  // namespace

int start_detached(const ProgramImage& program, const std::vector<std::string>& arguments,
                   int working_folder, std::string_view game_id, pid_t& pid) {
  // A NUL would cut the mark short: it would name another game.
  if (game_id.find('\0') != std::string_view::npos)
    return EINVAL;
  UniqueFd program_copy, folder_copy, null_input, null_output;
  ChildPlan plan;
  if (program.descriptor >= 0) {
    plan.program = above_streams(program.descriptor, program_copy);
    if (plan.program < 0)
      return errno;
  } else {
    plan.path = program.path.c_str();
  }
  plan.working_folder = above_streams(working_folder, folder_copy);
  plan.null_input = open_null(O_RDONLY, null_input);
  plan.null_output = open_null(O_WRONLY, null_output);
  if (plan.working_folder < 0 || plan.null_input < 0 || plan.null_output < 0)
    return errno;

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
    return errno;
  UniqueFd report_read(pipe_ends[0]);
  UniqueFd report_write(pipe_ends[1]);
  UniqueFd report_copy;
  plan.report = above_streams(report_write.get(), report_copy);
  if (plan.report < 0)
    return errno;

  struct rlimit limit {};
  plan.descriptor_limit = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 1048576
                              ? int(limit.rlim_cur)
                              : 1048576;
  std::vector<char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  plan.argv = argv.data();
  const std::string game_mark =
      game_id.empty() ? std::string() : std::string(kGameMarkVariable) + "=" + std::string(game_id);
  std::vector<char*> environment = child_environment(game_mark);
  plan.envp = environment.data();

  // No handler of the launcher may run in the child before it has set every
  // signal back to its default.
  sigset_t every_signal, previous;
  sigfillset(&every_signal);
  ::pthread_sigmask(SIG_SETMASK, &every_signal, &previous);
  const pid_t child = ::fork();
  if (child == 0)
    run_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0)
    return fork_error;

  // Only the child may hold the write end now: the read ends at its exec.
  report_write.reset();
  report_copy.reset();
  int error = 0;
  const ssize_t got =
      retry_on_eintr([&] { return ::read(report_read.get(), &error, sizeof error); });
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    retry_on_eintr([&] { return ::waitpid(child, &status, 0); });
    return error;
  }
  pid = child;
  return 0;
}

}  // namespace vantmoor::platform
