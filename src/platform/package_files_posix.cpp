/*
 * Reads a file into memory up to a cap, creates executable files and writes streamed ones. Both
 * StreamedFile openers start size_ and handed_ at the same offset; append() advances size_ with
 * each write and lets handed_ catch up whenever the gap reaches kWritebackStep. That early
 * write-out does not replace sync(), which a caller needs before relying on the data being on
 * disk.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/package_files.h"
#include "platform/posix_call.h"
#include "platform/regular_file.h"
#include "platform/resolve_beneath.h"

namespace vantmoor::platform {

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  // O_NONBLOCK keeps a FIFO planted in place of the file from stalling the open.
  Opened opened = open_path_keeping_error(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (opened.error != 0)
    return resolution_failure(opened.error);
  UniqueFd fd = std::move(opened.fd);
  struct stat info {};
  // Checked on the open descriptor, so a later swap of the name cannot change what was judged.
  if (::fstat(fd.get(), &info) != 0)
    return errno_failure();
  if (S_ISDIR(info.st_mode))
    return errno_failure(EISDIR);
  if (!S_ISREG(info.st_mode))
    return errno_failure(EINVAL);

  const std::uint64_t want = limit + 1;
  // The byte beyond the reported size leaves room for the read that finds the end. With a limit of
  // 100, a 10-byte file gets a buffer of 11 and a 500-byte file one of 101.
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(
                        want, static_cast<std::uint64_t>(info.st_size) + 1)),
                    '\0');
  std::size_t filled = 0;
  while (filled < want) {
    // Reached when the file holds more than fstat reported; a full buffer of 11 grows to 4118, or
    // to want if that is less.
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
  // O_EXCL makes an existing name a failure, so nothing is overwritten.
  ASSIGN_OR_RETURN(RegularFile file, open_regular_file(path, O_WRONLY | O_CREAT | O_EXCL, 0755));
  return WritableFile(std::move(file.fd));
}

namespace {

// How much is written before it is handed to the disk in the background.
constexpr std::uint64_t kWritebackStep = 16 * 1024 * 1024;
constexpr mode_t kCreateMode = 0644;

}  // namespace

Result<StreamedFile> StreamedFile::open_truncating(const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(RegularFile file, create_emptied_file(path, kCreateMode));
  return StreamedFile(std::move(file.fd), 0);
}

Result<StreamedFile> StreamedFile::open_appending(const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(RegularFile file,
                   open_regular_file(path, O_WRONLY | O_CREAT | O_APPEND, kCreateMode));
  // Appending to a file that has another name would write through to it.
  if (file.links > 1)
    return errno_failure(EMLINK);
  // Bytes already present count as handed over, so write-out covers only what is appended here.
  return StreamedFile(std::move(file.fd), file.size);
}

Result<void> StreamedFile::append(std::string_view bytes) {
  if (fault_point("fs.stream_append"))
    return injected_failure();
  // A write may take only part of the bytes. After a failure, the part already written stays in
  // the file and is counted in size_.
  while (!bytes.empty()) {
    ssize_t n = retry_on_eintr([&] { return ::write(fd_.get(), bytes.data(), bytes.size()); });
    if (n < 0)
      return errno_failure();
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  // With 10 MiB appends, the second brings the gap to 20 MiB and hands over all 20.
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
