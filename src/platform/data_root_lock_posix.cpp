#include <fcntl.h>
#include <sys/file.h>

#include "platform/data_root_lock.h"
#include "platform/posix_call.h"

namespace vantmoor::platform {

Result<DataRootLock> DataRootLock::open(const std::filesystem::path& path) {
  int fd = retry_on_eintr(
      [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644); });
  if (fd < 0)
    return errno_failure();
  return DataRootLock(UniqueFd(fd));
}

bool DataRootLock::try_lock() {
  // flock, unlike fcntl locks, also conflicts between two opens in one process.
  return retry_on_eintr([&] { return ::flock(fd_.get(), LOCK_EX | LOCK_NB); }) == 0;
}

}  // namespace vantmoor::platform
