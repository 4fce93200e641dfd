/*
 * Lets a test run work in a process where openat2 is refused, and check that it is. The work
 * passed to in_child() installs the filter itself, so the parent keeps its openat2; only text
 * comes back, through a pipe.
 */
#include "support/refused_openat2.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/refused_system_call.h"

namespace vantmoor::test_support {

bool refuse_openat2_with(int error) {
  return refuse_system_call(SYS_openat2, error);
}

int openat2_answer() {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return 0;
  }
  return errno;
}

std::string in_child(const std::function<std::string()>& work) {
  int report[2];
  if (::pipe(report) != 0)
    return "no pipe";
  const pid_t child = ::fork();
  if (child < 0)
    return "no fork";
  if (child == 0) {
    ::close(report[0]);
    // Test failures recorded in here stay in the child's memory, so the work has to return them as
    // text.
    const std::string text = work();
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  // Reads to the end before waiting, so that a report larger than the pipe holds cannot block the
  // child. The end comes only because the parent closed its own write end.
  while ((n = ::read(report[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child died: " + text;
  return text;
}

}  // namespace vantmoor::test_support
