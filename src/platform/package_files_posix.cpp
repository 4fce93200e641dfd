#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/package_files.h"
#include "platform/system_error.h"

namespace vantmoor::platform {
namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return Failure{last_system_error_text()};
  struct stat info {};
  std::string bytes;
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  } else {
    const std::uint64_t want = limit + 1;
    bytes.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(want, static_cast<std::uint64_t>(info.st_size) + 1)));
    std::size_t filled = 0;
    while (filled < want) {
      if (filled == bytes.size())
        bytes.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(want, bytes.size() * 2 + 4096)));
      ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        error = errno;
        break;
      }
      if (n == 0)
        break;
      filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
  }
  ::close(fd);
  if (error != 0)
    return Failure{system_error_text(error)};
  return bytes;
}

Result<NewFile> NewFile::create(const std::filesystem::path& path, bool executable) {
  int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         executable ? 0755 : 0644);
  if (fd < 0)
    return Failure{last_system_error_text()};
  return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

NewFile::~NewFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

Result<void> NewFile::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return Failure{last_system_error_text()};
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return success();
}

Result<void> NewFile::sync() {
  if (::fsync(fd_) != 0)
    return Failure{last_system_error_text()};
  return success();
}

Result<void> create_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error)
    return Failure{system_error_text(error.value())};
  return success();
}

Result<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& path) {
  int fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return Failure{last_system_error_text()};
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    return Failure{system_error_text(error)};
  }
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) {
      int error = errno;
      if (error != 0) {
        ::closedir(dir);
        return Failure{system_error_text(error)};
      }
      break;
    }
    std::string name = item->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      int error = errno;
      ::closedir(dir);
      return Failure{system_error_text(error)};
    }
    EntryKind kind = S_ISREG(info.st_mode)   ? EntryKind::kFile
                     : S_ISDIR(info.st_mode) ? EntryKind::kDirectory
                     : S_ISLNK(info.st_mode) ? EntryKind::kSymlink
                                             : EntryKind::kOther;
    entries.push_back({std::move(name), kind});
  }
  ::closedir(dir);
  return entries;
}

}  // namespace vantmoor::platform
