#include <sys/stat.h>
#include <time.h>

#include "platform/fs/file_stamp.h"
#include "platform/fs/resolve_beneath.h"
#include "platform/posix_call.h"

namespace vantmoor::platform {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

}  // namespace

Result<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat info {};
  if (lies_beneath_registered_root(path)) {
    // Reached as the file itself would be read, so that the stamp is never
    // that of a file found through a folder swapped for a link.
    OpenedParent parent = open_parent_keeping_error(path);
    if (parent.error != 0)
      return resolution_failure(parent.error);
    if (int error = stat_at(parent.fd.get(), parent.name.c_str(), info); error != 0)
      return errno_failure(error);
  } else if (::lstat(path.c_str(), &info) != 0) {
    return errno_failure();
  }
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modified_ns = nanoseconds(info.st_mtim);
  stamp.changed_ns = nanoseconds(info.st_ctim);
  // File times come from the system's coarse clock; a second covers its tick.
  stamp.settled = stamp.changed_ns + kNanosecondsPerSecond < nanoseconds(now);
  return stamp;
}

}  // namespace vantmoor::platform
