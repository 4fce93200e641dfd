/*
 * Turns one statvfs call, repeated when a signal interrupts it, into a byte count.
 */
#include <sys/statvfs.h>

#include "platform/fault_point.h"
#include "platform/fs/free_space.h"
#include "platform/posix_call.h"

namespace vantmoor::platform {

Result<std::uint64_t> available_space(const std::filesystem::path& path) {
  if (fault_point("fs.available_space"))
    return injected_failure();
  struct statvfs info;
  if (retry_on_eintr([&] { return ::statvfs(path.c_str(), &info); }) != 0)
    return errno_failure();
  // f_bavail counts units of f_frsize, not f_bsize; widening both first keeps 2,000,000 * 4096 =
  // 8,192,000,000 from wrapping where the fields are 32 bits.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace vantmoor::platform
