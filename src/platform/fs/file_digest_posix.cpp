/*
 * Computes SHA-256 digests of files block by block, so memory use does not grow with file size.
 * sha256_file calls hash_file_into, which opens and checks the path and leaves the read loop to
 * hash_descriptor_into. The hasher is the caller's and is finished only in sha256_file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/file_digest.h"
#include "platform/fs/race_free_open.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/resolve_beneath.h"
#include "platform/posix_call.h"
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
    return resolution_failure(kLinkRefused);
  if (opened.error != 0)
    return Failure{kOpenFailed + system_error_text(opened.error)};
  const UniqueFd fd = std::move(opened.fd);
  // Checks the open descriptor rather than the path, so the file judged is the very one read
  // below, even if the name is replaced meanwhile.
  if (int refusal = regular_file_refusal(fd.get()); refusal != 0)
    return Failure{kOpenFailed + system_error_text(refusal)};
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto fed = hash_descriptor_into(fd.get(), hasher, cancel);
  // A cancellation passes through unchanged, so the caller can still tell it from a read error.
  if (!fed && !fed.is_cancelled())
    return Failure{kReadFailed + fed.error()};
  return fed;
}

Result<std::uint64_t> hash_descriptor_into(int fd, Sha256& hasher, const CancelToken& cancel) {
  std::vector<char> buffer(FILE_HASH_BUFFER_SIZE, 0);
  std::uint64_t size = 0;
  for (;;) {
    if (cancel.requested())
      return Failure::cancelled("Hashing was cancelled");
    // The bytes fed so far are also the next offset, so a short read simply resumes where it
    // stopped. A 2.5 MiB file read in full blocks is read at 0, 1 and 2 MiB; the read at 2.5 MiB
    // returns 0 and ends the loop.
    const ssize_t n = retry_on_eintr(
        [&] { return ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(size)); });
    if (n < 0)
      return Failure{last_system_error_text()};
    if (n == 0)
      break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    size += static_cast<std::uint64_t>(n);
  }
  return size;
}

Result<FileDigest> sha256_file(const std::filesystem::path& path) {
  Sha256 hasher;
  // A failure returns here, before finish, so no digest of a partly read file gets out.
  ASSIGN_OR_RETURN(std::uint64_t size, hash_file_into(path, hasher, CancelToken()));
  return FileDigest{to_hex(hasher.finish()), size};
}

}  // namespace vantmoor::platform
