#include <sys/stat.h>
#include <time.h>

#include "platform/fs/file_stamp.h"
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
  if (::lstat(path.c_str(), &info) != 0)
    return errno_failure();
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
