#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/fault_point.h"
#include "platform/fs/resolve_beneath.h"
#include "platform/system_error.h"
#include "platform/zip_end_records.h"
#include "platform/zip_reader.h"

namespace vantmoor::platform {

struct ZipArchive::State {
  int fd = -1;  // owned until libzip takes it over
  zip_t* archive = nullptr;
  ~State() {
    if (archive != nullptr)
      zip_discard(archive);
    else if (fd >= 0)
      ::close(fd);
  }
};

struct ZipEntryReader::State {
  zip_file_t* file = nullptr;
  std::uint64_t declared_size = 0;
  std::uint64_t delivered = 0;
  bool ended = false;
  ~State() {
    if (file != nullptr)
      zip_fclose(file);
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

Result<std::size_t> ZipEntryReader::read(char* buffer, std::size_t size) {
  State& s = *state_;
  if (s.ended)
    return std::size_t{0};
  const std::uint64_t cap = s.declared_size + 1;
  if (s.delivered >= cap)
    return Failure{"Entry data runs past its declared size"};
  const std::uint64_t want = std::min<std::uint64_t>(size, cap - s.delivered);
  zip_int64_t n = zip_fread(s.file, buffer, want);
  if (n < 0) {
    zip_error_t* error = zip_file_get_error(s.file);
    // At an entry's end libzip checks the CRC-32 before the length, so an
    // inconsistency short of the declared size is intact data that simply
    // ends early: a clean end, which the caller's size check refuses.
    if (zip_error_code_zip(error) == ZIP_ER_INCONS && s.delivered < s.declared_size) {
      s.ended = true;
      return std::size_t{0};
    }
    return Failure{zip_error_strerror(error)};
  }
  if (n == 0)
    s.ended = true;
  s.delivered += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open_file(const std::filesystem::path& path) {
  // Beneath the data root when the package lies below it: no folder on the
  // way is followed if it became a link after the caller's check.
  Opened opened = open_path_keeping_error(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
  if (opened.error != 0)
    return resolution_failure(opened.error);
  auto state = std::make_unique<State>();
  state->fd = opened.fd.release();
  return ZipArchive(std::move(state));
}

namespace {

// Exactly `length` bytes from `offset`, or nullopt; EINTR and short reads retried.
std::optional<std::string> read_exactly(int fd, std::uint64_t offset, std::size_t length) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return std::nullopt;
  std::string bytes(length, '\0');
  std::size_t filled = 0;
  while (filled < length) {
    ssize_t n =
        ::pread(fd, bytes.data() + filled, length - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return std::nullopt;
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace

Result<std::optional<DeclaredDirectory>> ZipArchive::declared_directory() const {
  struct stat info {};
  if (::fstat(state_->fd, &info) != 0)
    return Failure{last_system_error_text()};
  if (!S_ISREG(info.st_mode))
    return Failure{system_error_text(EINVAL)};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t tail_offset = size - std::min<std::uint64_t>(size, ZIP_END_SEARCH_SPAN);
  errno = 0;
  std::optional<std::string> tail =
      read_exactly(state_->fd, tail_offset, static_cast<std::size_t>(size - tail_offset));
  if (!tail)
    return Failure{errno != 0 ? last_system_error_text() : system_error_text(EIO)};
  const int fd = state_->fd;
  return largest_declared_directory(*tail, tail_offset,
                                    [fd, size](std::uint64_t offset, std::size_t length) {
                                      if (offset > size || size - offset < length)
                                        return std::optional<std::string>();
                                      return read_exactly(fd, offset, length);
                                    });
}

Result<void> ZipArchive::read_directory() {
  if (fault_point("zip.read_directory"))
    return Failure{"Test fault: the ZIP library was asked to read the directory"};
  int error = 0;
  zip_t* archive = zip_fdopen(state_->fd, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    std::string text = zip_error_strerror(&details);
    zip_error_fini(&details);
    return Failure{text};
  }
  // The descriptor belongs to libzip now and is closed with the archive.
  state_->fd = -1;
  state_->archive = archive;
  return success();
}

std::uint64_t ZipArchive::entry_count() const {
  zip_int64_t count = zip_get_num_entries(state_->archive, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<ZipEntryInfo> ZipArchive::entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(state_->archive, index, ZIP_FL_ENC_RAW, &stat) != 0 ||
      (stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
    return Failure{zip_error_strerror(zip_get_error(state_->archive))};
  ZipEntryInfo info;
  info.name = stat.name;
  info.declared_size = stat.size;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(state_->archive, index, 0, &system, &attributes) != 0)
    return Failure{zip_error_strerror(zip_get_error(state_->archive))};
  info.made_by = system;
  info.external_attributes = attributes;
  return info;
}

Result<ZipEntryReader> ZipArchive::open_entry(std::uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(state_->archive, index, 0, &stat) != 0)
    return Failure{zip_error_strerror(zip_get_error(state_->archive))};
  const bool method_known =
      (stat.valid & ZIP_STAT_COMP_METHOD) != 0 &&
      (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE);
  if (!method_known)
    return Failure{"Unsupported compression method"};
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || stat.encryption_method != ZIP_EM_NONE)
    return Failure{"Encrypted entries are not supported"};
  zip_file_t* file = zip_fopen_index(state_->archive, index, 0);
  if (file == nullptr)
    return Failure{zip_error_strerror(zip_get_error(state_->archive))};
  auto state = std::make_unique<ZipEntryReader::State>();
  state->file = file;
  state->declared_size = stat.size;
  return ZipEntryReader(std::move(state));
}

}  // namespace vantmoor::platform
