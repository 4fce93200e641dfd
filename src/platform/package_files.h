// File operations of package extraction and verification that the general
// file-system layer does not offer. Failures carry the system's error text
// alone; callers add their context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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

// A file written front to back, such as a download. Every few MiB the part
// just written is handed to the disk in the background, so the closing
// sync() has little left to wait for. A link in the final component is
// refused, never followed; so is anything but a regular file.
class StreamedFile {
 public:
  // Created when absent, emptied when present; a file with more than one link
  // is replaced by a fresh one instead (see create_file_truncating).
  static Result<StreamedFile> open_truncating(const std::filesystem::path& path);
  // Created when absent, written at its end when present; a file with more
  // than one link is refused (EMLINK).
  static Result<StreamedFile> open_appending(const std::filesystem::path& path);

  Result<void> append(std::string_view bytes);
  // Forces the file's data and size to the disk.
  Result<void> sync();

 private:
  StreamedFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size), handed_(size) {}
  UniqueFd fd_;
  std::uint64_t size_ = 0;    // bytes in the file
  std::uint64_t handed_ = 0;  // bytes before this offset were handed to the disk
};

}  // namespace vantmoor::platform
