// Shared by the POSIX implementations of src/platform/fs only: the one
// place that calls the system's *at functions on folders below a root. It
// holds the resolution of race_free_open.h with the error number kept, for
// callers that branch on it (ENOENT meaning "absent", EEXIST "already
// there"), and the calls on one name inside a folder reached that way.
// Never included above src/platform.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace vantmoor::platform {

// The error of a resolution that met a link, or a way out of its root.
inline constexpr int kLinkRefused = -1;

// The modes of what the launcher creates, before the umask.
inline constexpr mode_t FILE_MODE = 0644;
inline constexpr mode_t EXECUTABLE_MODE = 0755;
inline constexpr mode_t FOLDER_MODE = 0777;

struct Opened {
  UniqueFd fd;
  int error = 0;  // 0, an errno value, or kLinkRefused
};

struct OpenedParent {
  UniqueFd fd;  // O_PATH: for *at calls only
  std::string name;
  int error = 0;              // 0, an errno value, or kLinkRefused
  bool beneath_root = false;  // reached beneath a registered root
  // The path ends in "/" or "/.": its entry is a folder or absent (an entry
  // of another kind gave ENOTDIR), and no file is to be created there.
  bool folder_only = false;
};

// True when `path` lies below a registered root (not when it is the root),
// or climbs out of one with "..", which every call refuses as a link.
bool lies_beneath_registered_root(const std::filesystem::path& path);

// See open_beneath, open_path and open_parent_folder in race_free_open.h.
Opened open_beneath_keeping_error(int dir_fd, const std::filesystem::path& relative, int flags,
                                  mode_t mode);
Opened open_path_keeping_error(const std::filesystem::path& path, int flags, mode_t mode);
OpenedParent open_parent_keeping_error(const std::filesystem::path& path);

// For a call on `name` in `dir_fd` that failed with `error` beneath a root:
// kLinkRefused when a link is there (O_NOFOLLOW's ELOOP, or ENOTDIR on a
// link opened with O_DIRECTORY, or on an entry swapped for a folder since),
// else `error`.
int link_or_error(int dir_fd, const char* name, int error);

// The failure for an error of the calls above: link_refused_failure() for
// kLinkRefused, the system's error text otherwise.
Failure resolution_failure(int error);

// Calls on one name inside an open folder (any descriptor of it, O_PATH
// included). `name` is a single component; none of them follows a link in
// it. Each gives 0 or the errno of the failed call, EINTR retried.

// openat with O_NOFOLLOW and O_CLOEXEC added to `flags`: a link there gives
// ELOOP (or, with O_PATH, is opened itself).
Opened open_at(int dir_fd, const char* name, int flags, mode_t mode);
// The entry itself (fstatat with AT_SYMLINK_NOFOLLOW).
int stat_at(int dir_fd, const char* name, struct stat& info);
// Makes one folder, FOLDER_MODE.
int make_folder_at(int dir_fd, const char* name);
// Renames. With `replace_file` an existing file at the target is replaced,
// as rename(2) does; without, an existing entry at the target, even an empty
// folder, is never replaced (EEXIST).
int rename_at(int from_dir, const char* from_name, int to_dir, const char* to_name,
              bool replace_file);
// Removes a file or a link (never what it points to), or with `folder` an
// empty folder.
int remove_at(int dir_fd, const char* name, bool folder);

}  // namespace vantmoor::platform
