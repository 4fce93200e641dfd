/*
 * Reads ZIP packages through libzip from one open descriptor that several handles can share.
 * Opening a path only obtains the descriptor; reading the directory then checks the file type and
 * the end records before libzip parses anything, and leaves the libzip archive in the handle's
 * state for the entry calls to use. Handles have separate archives and read positions, while the
 * descriptor closes with its last holder. An entry reader wraps one libzip file handle and bounds
 * how far an entry's data can run past its declared size.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "platform/fault_point.h"
#include "platform/fs/resolve_beneath.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"
#include "platform/zip_end_records.h"
#include "platform/zip_reader.h"

namespace vantmoor::platform {

namespace {

// The package file every handle on it reads, closed with the last of them.
struct SharedFile {
  UniqueFd fd;
};

// A read source for libzip over a shared descriptor: every read is a
// positioned one (pread) from the source's own position, so handles on
// different threads never move each other's place in the file, and the file
// is never reopened by name.
class PositionedSource {
 public:
  PositionedSource(std::shared_ptr<const SharedFile> file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {
    zip_error_init(&error_);
  }
  ~PositionedSource() { zip_error_fini(&error_); }
  PositionedSource(const PositionedSource&) = delete;
  PositionedSource& operator=(const PositionedSource&) = delete;

  // libzip's callback; `self` is the source, deleted on ZIP_SOURCE_FREE.
  static zip_int64_t callback(void* self, void* data, zip_uint64_t length,
                              zip_source_cmd_t command) {
    return static_cast<PositionedSource*>(self)->answer(data, length, command);
  }

 private:
  zip_int64_t answer(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        // Opening starts again from the first byte; closing leaves the descriptor alone, since
        // other handles may still be reading from it.
        position_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        // `length` is the size of libzip's buffer, so one too small for the struct is refused
        // before anything is written to it.
        if (length < sizeof(zip_stat_t))
          return fail(ZIP_ER_INVAL, 0);
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        // Only the size is reported, and its valid bit has to be set with it, because libzip
        // ignores fields not marked valid.
        stat->size = size_;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE:
        // The last command a source gets: the object is gone afterwards, and with it this source's
        // share of the descriptor.
        delete this;
        return 0;
      case ZIP_SOURCE_SEEK: {
        // The helper checks the request against size_ and fills error_ itself, so on a negative
        // result position_ stays as it was and only -1 is returned.
        const zip_int64_t to =
            zip_source_seek_compute_offset(position_, size_, data, length, &error_);
        if (to < 0)
          return -1;
        position_ = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_SUPPORTS:
        // No write command is listed, so libzip sees a seekable, read-only source. The -1 ends the
        // variable argument list.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
      default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  zip_int64_t read(char* into, zip_uint64_t length) {
    // Also keeps the unsigned subtraction below from wrapping.
    if (position_ >= size_)
      return 0;
    // With size_ 1000 and position_ 900, a request for 4096 bytes becomes 100, so bytes appended
    // to the file later are never read. The last bound keeps the count within what pread can
    // return.
    length =
        std::min<zip_uint64_t>({length, size_ - position_,
                                static_cast<zip_uint64_t>(std::numeric_limits<ssize_t>::max())});
    for (;;) {
      const ssize_t n = ::pread(file_->fd.get(), into, static_cast<std::size_t>(length),
                                static_cast<off_t>(position_));
      // A short read is passed on as it is, and the position moves only by the bytes that arrived.
      if (n >= 0) {
        position_ += static_cast<std::uint64_t>(n);
        return n;
      }
      if (errno != EINTR)
        return fail(ZIP_ER_READ, errno);
    }
  }

  zip_int64_t fail(int zip_error, int system_error) {
    zip_error_set(&error_, zip_error, system_error);
    return -1;
  }

  std::shared_ptr<const SharedFile> file_;
  std::uint64_t size_;  // as the file was when its directory was read
  std::uint64_t position_ = 0;
  zip_error_t error_;
};

}  // namespace

struct ZipArchive::State {
  std::shared_ptr<const SharedFile> file;
  zip_t* archive = nullptr;
  // zip_discard writes nothing back and makes libzip free the source, which deletes the
  // PositionedSource behind it.
  ~State() {
    if (archive != nullptr)
      zip_discard(archive);
  }
};

// Holds no reference to the archive, so the ZipArchive that opened the entry must stay alive while
// the entry is read.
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

// The constructors, assignments and destructors of both classes are defined in this file because a
// unique_ptr can only destroy a State whose full definition is visible.
ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

Result<std::size_t> ZipEntryReader::read(char* buffer, std::size_t size) {
  State& s = *state_;
  if (s.ended)
    return std::size_t{0};
  // One byte more than declared may be delivered, so that an overlong entry shows itself. With a
  // declared size of 10 the cap is 11: a correct entry gives 10 bytes and then 0, while a longer
  // one gives an 11th byte and the next call fails. Without the cap, a small compressed entry
  // could expand without limit.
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
  // Remembered so that later calls return 0 without asking libzip again.
  if (n == 0)
    s.ended = true;
  s.delivered += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

// Only opens the file; read_directory must succeed before entries can be used. O_NONBLOCK keeps a
// FIFO at this path from blocking the open, and read_directory later refuses anything that is not
// a regular file.
Result<ZipArchive> ZipArchive::open_file(const std::filesystem::path& path) {
  // Beneath the data root when the package lies below it: no folder on the
  // way is followed if it became a link after the caller's check.
  Opened opened = open_path_keeping_error(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
  if (opened.error != 0)
    return resolution_failure(opened.error);
  auto state = std::make_unique<State>();
  state->file = std::make_shared<const SharedFile>(SharedFile{std::move(opened.fd)});
  return ZipArchive(std::move(state));
}

// Shares the descriptor but not the parsed directory: the new handle has no archive until its own
// read_directory call.
ZipArchive ZipArchive::share() const {
  auto state = std::make_unique<State>();
  state->file = state_->file;
  return ZipArchive(std::move(state));
}

namespace {

// Reads from `offset` into `into` until it is full or the file ends; EINTR
// and short reads retried. The bytes read, or nullopt with errno set.
std::optional<std::size_t> read_into(int fd, std::uint64_t offset, std::span<char> into) {
  // Asked for 100 bytes at offset 950 of a 1000-byte file, this returns 50, so callers must
  // compare the count with what they wanted.
  std::size_t filled = 0;
  while (filled < into.size()) {
    if (offset + filled > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
      break;  // beyond any file's end
    const ssize_t n = ::pread(fd, into.data() + filled, into.size() - filled,
                              static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::nullopt;
    if (n == 0)
      break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

// Opens libzip's archive over `file` (of `size` bytes) through a positioned source.
Result<zip_t*> open_library_archive(const std::shared_ptr<const SharedFile>& file,
                                    std::uint64_t size) {
  zip_error_t error;
  zip_error_init(&error);
  auto* reader = new PositionedSource(file, size);
  zip_source_t* source = zip_source_function_create(&PositionedSource::callback, reader, &error);
  // Until libzip has made a source, the reader belongs to this function and is deleted directly.
  // Afterwards it is freed only through ZIP_SOURCE_FREE; deleting it here as well would free it
  // twice. A failed zip_open_from_source does not take the source over, hence the explicit free
  // below.
  if (source == nullptr) {
    delete reader;
  } else if (zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error)) {
    zip_error_fini(&error);
    return archive;  // the archive owns the source now, and the source its reader
  } else {
    zip_source_free(source);  // frees the reader too
  }
  // Copied before zip_error_fini, which frees the memory the returned text lives in.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return Failure{text};
}

}  // namespace

Result<DirectoryRead> ZipArchive::read_directory(std::uint64_t most_entries) {
  assert(state_->archive == nullptr && "a handle reads its directory once");
  const int fd = state_->file->fd.get();
  struct stat info {};
  // Asks the descriptor and not the path, so type and size belong to the very file that will be
  // read.
  if (::fstat(fd, &info) != 0)
    return Failure{last_system_error_text()};
  if (!S_ISREG(info.st_mode))
    return Failure{system_error_text(EINVAL)};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // A file shorter than the search span gives offset 0, and the tail is then the whole file.
  const std::uint64_t tail_offset = size - std::min<std::uint64_t>(size, ZIP_END_SEARCH_SPAN);
  std::string tail(static_cast<std::size_t>(size - tail_offset), '\0');
  const ZipReadInto reader = [fd](std::uint64_t offset, std::span<char> into) {
    return read_into(fd, offset, into);
  };
  // Cleared so that a short count can be told from a failed read: if the file shrank after fstat,
  // pread sets no error and EIO is reported instead.
  errno = 0;
  std::optional<std::size_t> got = reader(tail_offset, tail);
  if (!got || *got != tail.size())
    return Failure{errno != 0 ? last_system_error_text() : system_error_text(EIO)};
  errno = 0;
  const std::optional<EndRecordsCheck> checked =
      check_end_records(tail, tail_offset, most_entries, reader);
  if (!checked)
    return Failure{errno != 0 ? last_system_error_text() : system_error_text(EIO)};
  if (checked->several_records)
    return Failure{"Archive has several end of central directory records"};
  // Tested before libzip is called, so an archive whose end records already exceed the limit never
  // has its directory parsed.
  if (checked->most_entries > most_entries)
    return DirectoryRead::kTooManyEntries;

  // Placed after the checks above, so with this fault active their own refusals still come back
  // unchanged and only an archive that would reach libzip fails here.
  if (fault_point("zip.read_directory"))
    return Failure{"Test fault: the ZIP library was asked to read the directory"};
  ASSIGN_OR_RETURN(state_->archive, open_library_archive(state_->file, size));
  // Checked again on libzip's own count, because the first test rests only on the end records.
  if (entry_count() > most_entries)
    return DirectoryRead::kTooManyEntries;
  return DirectoryRead::kRead;
}

std::uint64_t ZipArchive::entry_count() const {
  // libzip returns -1 when there is no archive, so a handle whose directory was not read reports
  // no entries.
  zip_int64_t count = zip_get_num_entries(state_->archive, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<ZipEntryInfo> ZipArchive::entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // ZIP_FL_ENC_RAW gives the name's bytes as stored, without conversion to UTF-8. A successful
  // call may still leave fields unset, so the valid bits are checked before name and size are
  // used.
  if (zip_stat_index(state_->archive, index, ZIP_FL_ENC_RAW, &stat) != 0 ||
      (stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
    return Failure{zip_error_strerror(zip_get_error(state_->archive))};
  ZipEntryInfo info;
  info.name = stat.name;
  info.declared_size = stat.size;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // The meaning of the attribute bits depends on the system that made the entry, so both values
  // are handed on together.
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
  // Stored and deflated entries are the only ones accepted, even if the linked libzip can unpack
  // more methods.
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
  // The directory's figure, not a measured one; ZipEntryReader::read derives its cap from it.
  state->declared_size = stat.size;
  return ZipEntryReader(std::move(state));
}

}  // namespace vantmoor::platform
