// The file operations of package extraction and verification: reading a
// parsed file safely, creating extracted files, creating and listing folders.
// Failures carry the system's error text alone; callers add their context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace vantmoor::platform {

// Reads a regular file without following a final symbolic link; a FIFO, socket,
// device or folder is refused. At most `limit` + 1 bytes are read, so a caller
// that checks the size refuses an oversized file without reading all of it.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// A file created by this process that did not exist before.
class NewFile {
 public:
  // Fails when anything, a link included, exists at `path`. `executable` gives
  // the file the execute bits (before the umask).
  static Result<NewFile> create(const std::filesystem::path& path, bool executable);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  Result<void> write_all(const char* data, std::size_t size);
  // Forces the written data to the disk.
  Result<void> sync();

 private:
  explicit NewFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates a folder and every missing parent; an existing folder is fine.
Result<void> create_directories(const std::filesystem::path& path);

enum class EntryKind { kFile, kDirectory, kSymlink, kOther };

struct DirectoryEntry {
  std::string name;  // bytes as stored on disk
  EntryKind kind = EntryKind::kOther;
};

// The entries of a folder (without "." and ".."), typed without following links.
Result<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& path);

}  // namespace vantmoor::platform
