/*
 * Appends each step to the file as one timestamped line, opening and closing it on every call, so
 * threads share no descriptor or lock here.
 */
#include "platform/startup_timeline.h"

#ifdef VANTMOOR_TESTING

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace vantmoor::platform {

void mark_startup_step(std::string_view step) {
  const char* file = std::getenv("VANTMOOR_TEST_STARTUP_TIMELINE");
  if (file == nullptr || *file == '\0')
    return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char time_text[32];
  // Whole milliseconds come before the point and the leftover microseconds after it: 5 s and
  // 7,089,000 ns give 5007.089.
  std::snprintf(time_text, sizeof time_text, " %lld.%03ld\n",
                static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000,
                (now.tv_nsec / 1000) % 1000);
  const std::string line = std::string(step) + time_text;
  // One write per line: lines from different threads never interleave.
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace vantmoor::platform

#endif
