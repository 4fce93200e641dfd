// Shared by the POSIX implementations only: every file the launcher opens for
// writing, the data-root lock included, is opened here, so that nothing but
// a regular file is ever written or locked, and nothing but a fresh file, or
// one whose only name is the launcher's, is ever written. Never included
// above src/platform.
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
// or O_APPEND (never O_TRUNC: see create_fresh_file). A link in the final
// component is refused (ELOOP), a folder too (EISDIR), and so is a FIFO,
// socket or device (EINVAL), which an existing entry is checked for before it
// is opened, so that a device is not opened and a FIFO never waited on. A
// path ending in "/" is refused (EISDIR). The file may have other names:
// what is written to it reaches them too.
Result<RegularFile> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode);

// Creates a fresh, empty file for writing at `path` (O_CREAT | O_EXCL): a
// file already there, with whatever other names it has, loses this name and
// is never opened. A link, folder or device there is refused as by
// open_regular_file. When another program keeps putting an entry there, it
// gives up after a few tries (EEXIST).
Result<RegularFile> create_fresh_file(const std::filesystem::path& path, mode_t mode);

// Opens an existing file to go on writing it (`flags` as for
// open_regular_file; with O_CREAT an absent file is created fresh), then
// checks that the name still reaches the opened file and that the file has
// no other name, so that nothing reached through a second name is written: a
// file that fails the check is refused (EMLINK). For the open and the check
// the file is moved to a name of this process's own and back (CLAIM_INFIX in
// regular_file_leftovers.h); a crash in between leaves it under that name,
// which the next engine open settles. A file left under that name by an
// earlier process with the same id is replaced, so it never blocks this call.
Result<RegularFile> open_sole_file(const std::filesystem::path& path, int flags, mode_t mode);

// 0 when `fd` is open on a regular file; otherwise the error it is refused
// with: EISDIR for a folder, EINVAL for a FIFO, socket or device, or the
// errno of a failed fstat.
int regular_file_refusal(int fd);

}  // namespace vantmoor::platform
