#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace vantmoor::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0)
    ::close(fd_);  // Linux releases the descriptor even when close reports EINTR.
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0)
    return 0;
  int result = ::close(fd_);
  fd_ = -1;
  return result == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace vantmoor::platform
