#include <sys/stat.h>

#include <cerrno>

#include "platform/fs/regular_file_leftovers.h"
#include "platform/fs/resolve_beneath.h"
#include "platform/posix_call.h"

namespace vantmoor::platform {

Result<void> remove_regular_file(const std::filesystem::path& path) {
  if (fault_point("fs.remove_file"))
    return injected_failure();
  OpenedParent parent = open_parent_keeping_error(path);
  if (parent.error != 0)
    return resolution_failure(parent.error);
  if (parent.folder_only)
    return errno_failure(EISDIR);  // a name ending in "/" is never a file
  const char* name = parent.name.c_str();
  struct stat entry;
  if (int error = stat_at(parent.fd.get(), name, entry); error != 0)
    return errno_failure(error);
  if (S_ISLNK(entry.st_mode))
    return resolution_failure(parent.beneath_root ? kLinkRefused : ELOOP);
  if (S_ISDIR(entry.st_mode))
    return errno_failure(EISDIR);
  if (!S_ISREG(entry.st_mode))
    return errno_failure(EINVAL);
  // Whatever another program put at the name since the check loses the name
  // (a folder is refused by the call itself); what it reaches stays as it is.
  if (int error = remove_at(parent.fd.get(), name, false); error != 0)
    return errno_failure(error);
  return success();
}

}  // namespace vantmoor::platform
