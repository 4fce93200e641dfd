// File operations of package extraction and verification that the general
// file-system layer does not offer. Failures carry the system's error text
// alone; callers add their context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"
#include "platform/fs/file_system.h"

namespace vantmoor::platform {

// Reads a regular file without following a final symbolic link; a FIFO,
// socket, device (EINVAL) or folder (EISDIR) is refused without waiting. At
// most `limit` + 1 bytes are read, so a caller that checks the size refuses
// an oversized file without reading all of it.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// Like create_new_file, with the execute bits set (before the umask), so a
// program extracted on this system can be started.
Result<WritableFile> create_new_executable_file(const std::filesystem::path& path);

// The staging folder an extraction fills. It is opened once, the race-free way
// (beneath its registered root, no link followed), and everything below it is
// reached relative to descriptors: folders are made with mkdirat and opened
// without following, files created with O_CREAT | O_EXCL | O_NOFOLLOW in the
// descriptor of the folder that holds them. A folder swapped for a link after
// a check is therefore never written through: a link met gives the link
// guard's message, any other failure the system's error text alone. Names are
// package paths that passed the path rules ("/" between names, no "." or
// "..", nothing absolute). Used by one thread at a time.
class ExtractionFolder {
 public:
  // Opens nothing yet: the folder is reached at the first call that needs it.
  explicit ExtractionFolder(std::filesystem::path folder) : path_(std::move(folder)) {}

  // Makes the folder `relative` (empty: the staging folder itself) and every
  // missing folder on the way; an existing folder counts as made.
  Result<void> make_directories(std::string_view relative);
  // Creates the new file `relative`, whose folder make_directories made, for
  // writing; any entry of that name makes it fail. With `executable` the
  // execute bits are set (before the umask), so a program extracted on this
  // system can be started.
  Result<WritableFile> create_new_file(std::string_view relative, bool executable);

 private:
  // The folder `relative` opened as a location for *at calls, made first when
  // `make` is set.
  Result<int> folder(std::string_view relative, bool make);

  std::filesystem::path path_;
  UniqueFd root_;
  // Folders reached so far, by their relative name, so that each is resolved
  // once and not for every file it receives. Each descriptor stays on the
  // folder it was opened on, whatever becomes of the name. Bounded: when full
  // it is emptied and filled again.
  std::unordered_map<std::string, UniqueFd> folders_;
};

// A file written front to back, such as a download. Every few MiB the part
// just written is handed to the disk in the background, so the closing
// sync() has little left to wait for. A link in the final component is
// refused, never followed; so is anything but a regular file.
class StreamedFile {
 public:
  // A fresh, empty file, as create_fresh_file makes it.
  static Result<StreamedFile> create_fresh(const std::filesystem::path& path);
  // Created when absent, written at its end when present. The file opened
  // must be the one the name still reaches, and have no other name, else it
  // is refused (EMLINK): a file reached through a second name is never
  // written.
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
