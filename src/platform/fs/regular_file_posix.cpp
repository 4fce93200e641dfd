#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/regular_file.h"
#include "platform/fs/resolve_beneath.h"
#include "platform/posix_call.h"

namespace vantmoor::platform {
namespace {

// The error an entry of this mode is refused with; 0 when it may be opened.
int refusal_for(mode_t mode) {
  if (S_ISREG(mode))
    return 0;
  if (S_ISDIR(mode))
    return EISDIR;
  if (S_ISLNK(mode))
    return ELOOP;
  return EINVAL;
}

}  // namespace

int regular_file_refusal(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return errno;
  return refusal_for(info.st_mode);
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
  OpenedParent parent = open_parent_keeping_error(path);
  if (parent.error != 0)
    return resolution_failure(parent.error);
  // Beneath the data root a link in the last place is a link met on the way.
  auto refused = [&](int error) {
    return resolution_failure(parent.beneath_root && error == ELOOP ? kLinkRefused : error);
  };
  const char* name = parent.name.c_str();
  if ((flags & O_EXCL) == 0) {
    // O_EXCL opens nothing that exists; any other open is checked first.
    struct stat existing;
    if (int error = stat_at(parent.fd.get(), name, existing); error == 0) {
      if (int refusal = refusal_for(existing.st_mode); refusal != 0)
        return refused(refusal);
    } else if (error != ENOENT) {
      return errno_failure(error);
    }
  }
  // O_NONBLOCK keeps a FIFO put there after the check from stalling the open.
  Opened opened = open_at(parent.fd.get(), name, flags | O_NONBLOCK, mode);
  if (opened.error != 0)
    return refused(opened.error);
  UniqueFd fd = std::move(opened.fd);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0)
    return errno_failure();
  if (int refusal = refusal_for(info.st_mode); refusal != 0)
    return refused(refusal);
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    return errno_failure();
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::uint64_t>(info.st_nlink)};
}

Result<RegularFile> create_emptied_file(const std::filesystem::path& path, mode_t mode) {
  ASSIGN_OR_RETURN(RegularFile file, open_regular_file(path, O_WRONLY | O_CREAT, mode));
  if (file.links > 1) {
    file.fd.reset();
    OpenedParent parent = open_parent_keeping_error(path);
    if (parent.error != 0)
      return resolution_failure(parent.error);
    if (int error = remove_at(parent.fd.get(), parent.name.c_str(), false); error != 0)
      return errno_failure(error);
    return open_regular_file(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  }
  if (file.size > 0) {
    if (retry_on_eintr([&] { return ::ftruncate(file.fd.get(), 0); }) != 0)
      return errno_failure();
    file.size = 0;
  }
  return file;
}

}  // namespace vantmoor::platform
