#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_digest.h"
#include "platform/posix_call.h"
#include "platform/race_free_open.h"
#include "platform/resolve_beneath.h"
#include "platform/sha256.h"
#include "platform/unique_fd.h"

namespace vantmoor::platform {

Result<std::uint64_t> hash_file_into(const std::filesystem::path& path, Sha256& hasher,
                                     const CancelToken& cancel) {
  constexpr const char* kOpenFailed = "Cannot read file: ";
  constexpr const char* kReadFailed = "Cannot verify file: ";
  // Beneath the data root when the file lies below it, so that no folder on
  // the way swapped for a link since the caller checked it is followed.
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  Opened opened = open_path_keeping_error(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
  if (opened.error == kLinkRefused)
    return Failure{std::string(LINK_REFUSED_TEXT)};
  if (opened.error != 0)
    return Failure{kOpenFailed + system_error_text(opened.error)};
  const UniqueFd fd = std::move(opened.fd);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return Failure{kOpenFailed + last_system_error_text()};
  if (S_ISDIR(info.st_mode))
    return Failure{kOpenFailed + system_error_text(EISDIR)};
  if (!S_ISREG(info.st_mode))
    return Failure{kOpenFailed + system_error_text(EINVAL)};
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::vector<char> buffer(FILE_HASH_BUFFER_SIZE, 0);
  std::uint64_t size = 0;
  for (;;) {
    if (cancel.requested())
      return Failure::cancelled("Hashing was cancelled");
    ssize_t n = retry_on_eintr([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
    if (n < 0)
      return Failure{kReadFailed + last_system_error_text()};
    if (n == 0)
      break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    size += static_cast<std::uint64_t>(n);
  }
  return size;
}

Result<FileDigest> sha256_file(const std::filesystem::path& path) {
  Sha256 hasher;
  ASSIGN_OR_RETURN(std::uint64_t size, hash_file_into(path, hasher, CancelToken()));
  return FileDigest{to_hex(hasher.finish()), size};
}

}  // namespace vantmoor::platform
