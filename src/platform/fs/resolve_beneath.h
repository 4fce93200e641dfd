// Shared by the POSIX implementations only: the resolution of
// race_free_open.h with the error number kept, for callers that branch on it
// (ENOENT meaning "absent", EEXIST "already there"). Never included above
// src/platform.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace vantmoor::platform {

// The error of a resolution that met a link, or a way out of its root.
inline constexpr int kLinkRefused = -1;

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

// The failure for an error of the calls above: LINK_REFUSED_TEXT for
// kLinkRefused, the system's error text otherwise.
Failure resolution_failure(int error);

}  // namespace vantmoor::platform
