// What a process that dies in the middle of writing a file can leave under a
// name of its own, for the settling of such leftovers at engine open: the
// name a file is claimed under while it is checked (open_sole_file in
// regular_file.h), and the one call that removes a leftover file.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace vantmoor::platform {

// While open_sole_file checks a file, the file's name is its own followed by
// this and the process id in decimal ("<name>.claim-4711"); then it goes back.
inline constexpr std::string_view CLAIM_INFIX = ".claim-";

// Removes the regular file `path`, reached as every call of file_system.h
// reaches it (beneath the data root without following a link). Anything but
// a regular file stays: a link is refused, never followed or removed, a
// folder gives EISDIR's text, a FIFO, socket or device EINVAL's; an absent
// entry gives ENOENT's. Removing a name never changes what another name of
// the same file reaches.
Result<void> remove_regular_file(const std::filesystem::path& path);

}  // namespace vantmoor::platform
