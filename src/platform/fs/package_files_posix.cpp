#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/fs/package_files.h"
#include "platform/fs/race_free_open.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/resolve_beneath.h"
#include "platform/posix_call.h"

namespace vantmoor::platform {

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  // O_NONBLOCK keeps a FIFO planted in place of the file from stalling the open.
  Opened opened = open_path_keeping_error(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (opened.error != 0)
    return resolution_failure(opened.error);
  UniqueFd fd = std::move(opened.fd);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return errno_failure();
  if (S_ISDIR(info.st_mode))
    return errno_failure(EISDIR);
  if (!S_ISREG(info.st_mode))
    return errno_failure(EINVAL);

  const std::uint64_t want = limit + 1;
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(
                        want, static_cast<std::uint64_t>(info.st_size) + 1)),
                    '\0');
  std::size_t filled = 0;
  while (filled < want) {
    if (filled == bytes.size())
      bytes.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(want, bytes.size() * 2 + 4096)));
    ssize_t n = retry_on_eintr(
        [&] { return ::read(fd.get(), bytes.data() + filled, bytes.size() - filled); });
    if (n < 0)
      return errno_failure();
    if (n == 0)
      break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

Result<WritableFile> create_new_executable_file(const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(RegularFile file,
                   open_regular_file(path, O_WRONLY | O_CREAT | O_EXCL, EXECUTABLE_MODE));
  return WritableFile(std::move(file.fd));
}

namespace {

// How much is written before it is handed to the disk in the background.
constexpr std::uint64_t kWritebackStep = 16 * 1024 * 1024;
// A folder reached only as a place for *at calls. Without O_DIRECTORY a link
// in the last place is opened itself and refused as a link, where O_DIRECTORY
// would give ENOTDIR, which a check after the fact could no longer trace to a
// link that has been swapped back since.
constexpr int kFolderLocation = O_PATH;
// Folder descriptors an extraction keeps open at most.
constexpr std::size_t kMaxKnownFolders = 128;

// `opened` when it is a folder; a link was refused already.
Opened only_folder(Opened opened) {
  if (opened.error != 0)
    return opened;
  struct stat info {};
  if (::fstat(opened.fd.get(), &info) != 0)
    return Opened{UniqueFd(), errno};
  if (!S_ISDIR(info.st_mode))
    return Opened{UniqueFd(), ENOTDIR};
  return opened;
}

// "a/b/c" as "a/b" and "c"; "c" as "" and "c".
std::pair<std::string_view, std::string_view> split_last(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos)
    return {std::string_view(), relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

}  // namespace

Result<int> ExtractionFolder::folder(std::string_view relative, bool make) {
  if (!root_.valid()) {
    ASSIGN_OR_RETURN(UniqueFd root, open_directory(path_));
    root_ = std::move(root);
  }
  if (relative.empty())
    return root_.get();
  const std::string key(relative);
  if (auto known = folders_.find(key); known != folders_.end())
    return known->second.get();
  Opened opened =
      only_folder(open_beneath_keeping_error(root_.get(), relative, kFolderLocation, 0));
  if (opened.error == ENOENT && make) {
    // Made one name at a time, each in the descriptor of the folder above it,
    // and that folder opened without following before the next name.
    int at = root_.get();
    std::string_view rest = relative;
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string name(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (int error = make_folder_at(at, name.c_str()); error != 0 && error != EEXIST)
        return errno_failure(error);
      Opened next = only_folder(open_beneath_keeping_error(at, name, kFolderLocation, 0));
      if (next.error != 0)
        return resolution_failure(next.error);
      opened.fd = std::move(next.fd);
      at = opened.fd.get();
    }
    opened.error = 0;
  }
  if (opened.error != 0)
    return resolution_failure(opened.error);
  if (folders_.size() >= kMaxKnownFolders)
    folders_.clear();
  return folders_.emplace(key, std::move(opened.fd)).first->second.get();
}

Result<void> ExtractionFolder::make_directories(std::string_view relative) {
  if (fault_point("fs.make_directories"))
    return injected_failure();
  ASSIGN_OR_RETURN(int made, folder(relative, true));
  (void)made;
  return success();
}

Result<WritableFile> ExtractionFolder::create_new_file(std::string_view relative, bool executable) {
  if (!executable && fault_point("fs.create_file"))
    return injected_failure();
  const auto [parent, name] = split_last(relative);
  ASSIGN_OR_RETURN(int at, folder(parent, false));
  const std::string file_name(name);
  Opened opened = open_at(at, file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                          executable ? EXECUTABLE_MODE : FILE_MODE);
  if (opened.error != 0)
    return errno_failure(opened.error);
  return WritableFile(std::move(opened.fd));
}

Result<StreamedFile> StreamedFile::create_fresh(const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(RegularFile file, create_fresh_file(path, FILE_MODE));
  return StreamedFile(std::move(file.fd), 0);
}

Result<StreamedFile> StreamedFile::open_appending(const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(RegularFile file,
                   open_sole_file(path, O_WRONLY | O_CREAT | O_APPEND, FILE_MODE));
  return StreamedFile(std::move(file.fd), file.size);
}

Result<void> StreamedFile::append(std::string_view bytes) {
  if (fault_point("fs.stream_append"))
    return injected_failure();
  while (!bytes.empty()) {
    ssize_t n = retry_on_eintr([&] { return ::write(fd_.get(), bytes.data(), bytes.size()); });
    if (n < 0)
      return errno_failure();
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  if (size_ - handed_ >= kWritebackStep) {
    // Only starts the write-out; a failure here shows again at sync().
    ::sync_file_range(fd_.get(), static_cast<off_t>(handed_), static_cast<off_t>(size_ - handed_),
                      SYNC_FILE_RANGE_WRITE);
    handed_ = size_;
  }
  return success();
}

Result<void> StreamedFile::sync() {
  if (retry_on_eintr([&] { return ::fsync(fd_.get()); }) != 0)
    return errno_failure();
  return success();
}

}  // namespace vantmoor::platform
