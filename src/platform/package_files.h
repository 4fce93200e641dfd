// File operations of package extraction and verification that the general
// file-system layer does not offer. Failures carry the system's error text
// alone; callers add their context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"
#include "platform/file_system.h"

namespace vantmoor::platform {

// Reads a regular file without following a final symbolic link; a FIFO,
// socket, device (EINVAL) or folder (EISDIR) is refused without waiting. At
// most `limit` + 1 bytes are read, so a caller that checks the size refuses
// an oversized file without reading all of it.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// Like create_new_file, with the execute bits set (before the umask), so a
// program extracted on this system can be started.
Result<WritableFile> create_new_executable_file(const std::filesystem::path& path);

// Opens a file for writing at its end, creating it when absent. A link in the
// final component is refused, never followed; so is anything but a regular file.
Result<WritableFile> open_file_appending(const std::filesystem::path& path);

}  // namespace vantmoor::platform
