#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/package_files.h"
#include "platform/posix_call.h"

namespace vantmoor::platform {

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  // O_NONBLOCK keeps a FIFO planted in place of the file from stalling the open.
  UniqueFd fd(retry_on_eintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
  if (!fd.valid())
    return errno_failure();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return errno_failure();
  if (S_ISDIR(info.st_mode))
    return errno_failure(EISDIR);
  if (!S_ISREG(info.st_mode))
    return errno_failure(EINVAL);

  const std::uint64_t want = limit + 1;
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(
                        want, static_cast<std::uint64_t>(info.st_size) + 1)),
                    '\0');
  std::size_t filled = 0;
  while (filled < want) {
    if (filled == bytes.size())
      bytes.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(want, bytes.size() * 2 + 4096)));
    ssize_t n = retry_on_eintr(
        [&] { return ::read(fd.get(), bytes.data() + filled, bytes.size() - filled); });
    if (n < 0)
      return errno_failure();
    if (n == 0)
      break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

Result<WritableFile> create_new_executable_file(const std::filesystem::path& path) {
  UniqueFd fd(retry_on_eintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  }));
  if (!fd.valid())
    return errno_failure();
  return WritableFile(std::move(fd));
}

Result<WritableFile> open_file_appending(const std::filesystem::path& path) {
  UniqueFd fd(retry_on_eintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0644);
  }));
  if (!fd.valid())
    return errno_failure();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return errno_failure();
  if (!S_ISREG(info.st_mode))
    return errno_failure(EINVAL);
  return WritableFile(std::move(fd));
}

}  // namespace vantmoor::platform
