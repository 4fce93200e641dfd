// Shared by the POSIX implementations only: every file the launcher opens for
// writing, the data-root lock included, is opened here, so that nothing but
// a regular file is ever written or locked. Never included above src/platform.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace vantmoor::platform {

struct RegularFile {
  UniqueFd fd;
  std::uint64_t size = 0;
  std::uint64_t links = 0;
};

// Opens `path` with `flags`: an access mode, optionally with O_CREAT, O_EXCL
// or O_APPEND (never O_TRUNC: see create_emptied_file). A link in the final
// component is refused (ELOOP), a folder too (EISDIR), and so is a FIFO,
// socket or device (EINVAL), which an existing entry is checked for before it
// is opened, so that a device is not opened and a FIFO never waited on.
Result<RegularFile> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode);

// Opens for writing a file that is created when absent and emptied when
// present. A file with more than one link is not the launcher's own (a hard
// link planted there would reach a file elsewhere): its name is removed and a
// fresh file is made in its place, so nothing is truncated through it.
Result<RegularFile> create_emptied_file(const std::filesystem::path& path, mode_t mode);

// 0 when `fd` is open on a regular file; otherwise the error it is refused
// with: EISDIR for a folder, EINVAL for a FIFO, socket or device, or the
// errno of a failed fstat.
int regular_file_refusal(int fd);

}  // namespace vantmoor::platform
