#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/fault_point.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/regular_file_leftovers.h"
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

namespace {

// Creating a fresh file gives up when another program keeps planting an
// entry at its name this often in a row.
constexpr int kFreshFileAttempts = 8;

// The failure for `error` met at the final name: beneath the data root a
// link in the last place is a link met on the way.
Failure refusal_failure(const OpenedParent& parent, int error) {
  return resolution_failure(parent.beneath_root && error == ELOOP ? kLinkRefused : error);
}

Result<OpenedParent> parent_for_file(const std::filesystem::path& path) {
  OpenedParent parent = open_parent_keeping_error(path);
  if (parent.error != 0)
    return resolution_failure(parent.error);
  if (parent.folder_only)
    return errno_failure(EISDIR);  // a name ending in "/" is never a file
  return parent;
}

Result<RegularFile> open_regular_file_in(const OpenedParent& parent, int flags, mode_t mode) {
  const char* name = parent.name.c_str();
  if ((flags & O_EXCL) == 0) {
    // O_EXCL opens nothing that exists; any other open is checked first.
    struct stat existing;
    if (int error = stat_at(parent.fd.get(), name, existing); error == 0) {
      if (int refusal = refusal_for(existing.st_mode); refusal != 0)
        return refusal_failure(parent, refusal);
    } else if (error != ENOENT) {
      return errno_failure(error);
    }
  }
  // O_NONBLOCK keeps a FIFO put there after the check from stalling the open.
  Opened opened = open_at(parent.fd.get(), name, flags | O_NONBLOCK, mode);
  if (opened.error != 0)
    return refusal_failure(parent, opened.error);
  UniqueFd fd = std::move(opened.fd);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0)
    return errno_failure();
  if (int refusal = refusal_for(info.st_mode); refusal != 0)
    return refusal_failure(parent, refusal);
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    return errno_failure();
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::uint64_t>(info.st_nlink)};
}

Result<RegularFile> create_fresh_in(const OpenedParent& parent, mode_t mode) {
  const char* name = parent.name.c_str();
  for (int attempt = 0; attempt < kFreshFileAttempts; ++attempt) {
    Opened created = open_at(parent.fd.get(), name, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (created.error == 0)
      return RegularFile{std::move(created.fd), 0, 1};
    if (created.error != EEXIST)
      return refusal_failure(parent, created.error);
    // A former file of this name goes, whatever other names it has: removing
    // a name never changes a file another name reaches. A link, a folder or
    // a device there is refused, as open_regular_file refuses it.
    struct stat existing;
    if (int error = stat_at(parent.fd.get(), name, existing); error != 0) {
      if (error == ENOENT)
        continue;
      return errno_failure(error);
    }
    if (int refusal = refusal_for(existing.st_mode); refusal != 0)
      return refusal_failure(parent, refusal);
    if (int error = remove_at(parent.fd.get(), name, false); error != 0 && error != ENOENT)
      return errno_failure(error);
  }
  return errno_failure(EEXIST);
}

// Opens the file `parent` names and checks it. The name is first moved to a
// name of this process's own (CLAIM_INFIX and the process id after it), so
// that what is opened and checked is what the move took from the name in one
// step, and no other program's entry at the name can come or go between the
// open and the check. The check compares the opened file with what that name
// reaches and asks for one link; the kernel drops a file's link count before
// the name that goes with it, so only a name nobody else changes gives a true
// answer. Then the name is moved back.
//
// A file already at the claim name is a leftover of a process that died
// between the two moves under this same process id (a sandbox or container
// gives a launcher the same small id each time), since only one launcher
// uses a data root at a time: the move replaces it, so it never blocks this
// claim, and the bytes checked and resumed are those of the file at `name`.
Result<RegularFile> open_claimed(OpenedParent& parent, int flags, mode_t mode) {
  const int dir = parent.fd.get();
  const std::string name = std::move(parent.name);
  const std::string claim = name + std::string(CLAIM_INFIX) + std::to_string(::getpid());
  if (int error = rename_at(dir, name.c_str(), dir, claim.c_str(), /*replace_file=*/true);
      error != 0) {
    parent.name = name;
    if (error == ENOENT && (flags & O_CREAT) != 0)
      return create_fresh_in(parent, mode);
    return refusal_failure(parent, error);
  }
  parent.name = claim;
  (void)fault_point("fs.sole_file_claimed");
  Result<RegularFile> opened = open_regular_file_in(parent, flags & ~O_CREAT, mode);
  if (opened) {
    struct stat file;
    struct stat named;
    if (::fstat(opened->fd.get(), &file) != 0)
      opened = errno_failure();
    else if (int error = stat_at(dir, claim.c_str(), named); error != 0)
      opened = errno_failure(error);
    else if (named.st_dev != file.st_dev || named.st_ino != file.st_ino || named.st_nlink != 1)
      opened = errno_failure(EMLINK);
    else
      opened->links = 1;
  }
  // Back under its name, checked or not: a refused entry is left where it
  // was. When an entry took the name meanwhile, the claimed one goes instead
  // (removing a name changes no file), and a partial file is begun anew.
  if (int error = rename_at(dir, claim.c_str(), dir, name.c_str(), false); error != 0) {
    (void)remove_at(dir, claim.c_str(), false);
    if (opened)
      opened = errno_failure(error);
  }
  parent.name = name;
  return opened;
}

}  // namespace

Result<RegularFile> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
  ASSIGN_OR_RETURN(OpenedParent parent, parent_for_file(path));
  return open_regular_file_in(parent, flags, mode);
}

Result<RegularFile> create_fresh_file(const std::filesystem::path& path, mode_t mode) {
  ASSIGN_OR_RETURN(OpenedParent parent, parent_for_file(path));
  return create_fresh_in(parent, mode);
}

Result<RegularFile> open_sole_file(const std::filesystem::path& path, int flags, mode_t mode) {
  ASSIGN_OR_RETURN(OpenedParent parent, parent_for_file(path));
  return open_claimed(parent, flags, mode);
}

}  // namespace vantmoor::platform
