/*
 * Wraps single system calls on one name in an open folder so that each hands back its error
 * number, 0 for success, and callers never read errno themselves.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/resolve_beneath.h"
#include "platform/posix_call.h"

namespace vantmoor::platform {

// --- Calls on one name ---

Opened open_at(int dir_fd, const char* name, int flags, mode_t mode) {
  const int fd =
      retry_on_eintr([&] { return ::openat(dir_fd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode); });
  if (fd < 0)
    return Opened{UniqueFd(), errno};
  return Opened{UniqueFd(fd), 0};
}

int stat_at(int dir_fd, const char* name, struct stat& info) {
  return ::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int make_folder_at(int dir_fd, const char* name) {
  return retry_on_eintr([&] { return ::mkdirat(dir_fd, name, FOLDER_MODE); }) == 0 ? 0 : errno;
}

int rename_at(int from_dir, const char* from_name, int to_dir, const char* to_name,
              bool replace_file) {
  // The kernel checks the target and renames in one step, so no entry can slip in between a check
  // and the move.
  const unsigned flags = replace_file ? 0 : RENAME_NOREPLACE;
  return ::renameat2(from_dir, from_name, to_dir, to_name, flags) == 0 ? 0 : errno;
}

int remove_at(int dir_fd, const char* name, bool folder) {
  // Without AT_REMOVEDIR a folder is refused, even one swapped in after the caller's stat_at.
  return ::unlinkat(dir_fd, name, folder ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

}  // namespace vantmoor::platform
