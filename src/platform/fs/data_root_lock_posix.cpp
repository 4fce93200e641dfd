#include <fcntl.h>
#include <sys/file.h>

#include "platform/fs/data_root_lock.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/resolve_beneath.h"
#include "platform/posix_call.h"

namespace vantmoor::platform {

Result<DataRootLock> DataRootLock::open(const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(RegularFile file, open_regular_file(path, O_RDWR | O_CREAT, FILE_MODE));
  return DataRootLock(std::move(file.fd), std::nullopt);
}

Result<DataRootLock> DataRootLock::open(const std::filesystem::path& path, RegisteredRoot root) {
  // Registered, the root's descriptor is what the lock file is opened beneath.
  ASSIGN_OR_RETURN(RegularFile file, open_regular_file(path, O_RDWR | O_CREAT, FILE_MODE));
  return DataRootLock(std::move(file.fd), std::move(root));
}

bool DataRootLock::try_lock() {
  // flock, unlike fcntl locks, also conflicts between two opens in one process.
  return retry_on_eintr([&] { return ::flock(fd_.get(), LOCK_EX | LOCK_NB); }) == 0;
}

}  // namespace vantmoor::platform
