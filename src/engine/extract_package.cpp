#include "engine/extract_package.h"

#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/operation_guard.h"
#include "platform/fs/file_system.h"
#include "platform/fs/package_files.h"
#include "platform/sha256.h"
#include "platform/worker_pool.h"
#include "platform/zip_reader.h"
#include "records/state_view.h"
#include "security/package_path.h"
#include "security/text_rules.h"
#include "storage/data_root_layout.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotAZip = "Package is not a supported ZIP archive";
constexpr std::string_view kTooManyEntries = "Archive contains too many entries";
constexpr std::string_view kCannotReadEntry = "Cannot read ZIP entry";
constexpr std::string_view kCaseCollision = "Archive contains duplicate or case-colliding paths";
constexpr std::string_view kLinkOrSpecial = "Archive links and special files are forbidden";
constexpr std::string_view kUnapprovedDirectory = "Archive contains an unapproved directory";
constexpr std::string_view kUnlistedFile =
    "Archive contains a file not listed in the signed manifest";
constexpr std::string_view kSizeDiffers = "Archive file size differs from signed inventory";
constexpr std::string_view kNotDecompressed = "Archive entry could not be decompressed";
constexpr std::string_view kSizeOverflow = "Archive file size overflow";
constexpr std::string_view kBeyondSignedSize = "Archive decompressed beyond its signed size";
constexpr std::string_view kDigestMismatch = "Extracted file failed its signed SHA-256 check";
constexpr std::string_view kMissingFiles = "Archive is missing approved files";

// What a job still out answers when the extraction already ended; nobody reads it.
constexpr std::string_view kAbandoned = "Extraction ended before this entry";

// Files whose data is being written at once; each holds a descriptor.
constexpr std::size_t kMaxFilesInFlight = 64;

constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kTypeMask = 0xF000;
constexpr std::uint32_t kTypeRegular = 0x8000;
constexpr std::uint32_t kTypeDirectory = 0x4000;

Failure fail(std::string_view message) {
  return Failure{std::string(message)};
}

// The file type the entry's attributes declare, 0 when they declare none.
std::uint32_t declared_type(const platform::ZipEntryInfo& entry) {
  const std::uint32_t attributes = entry.external_attributes;
  if (attributes == 0)
    return 0;
  if (entry.made_by == platform::ZIP_MADE_ON_DOS) {
    if (attributes & kDosReadOnly)
      return 0;
    return (attributes & kDosDirectory) ? kTypeDirectory : kTypeRegular;
  }
  if (entry.made_by == platform::ZIP_MADE_ON_UNIX)
    return (attributes >> 16) & kTypeMask;
  return 0;
}

// What the signed inventory says, indexed for the entry checks.
struct Inventory {
  std::unordered_map<std::string_view, const records::ReleaseFile*> files;
  // Every folder on the way to a signed file ("a" and "a/b" for "a/b/c").
  std::unordered_set<std::string_view> folders;

  explicit Inventory(const records::Release& release) {
    files.reserve(release.files.size());
    for (const records::ReleaseFile& file : release.files) {
      files.emplace(file.path, &file);
      std::string_view path = file.path;
      for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
           slash = path.find('/', slash + 1))
        folders.insert(path.substr(0, slash));
    }
  }
};

// Reads `archive`'s directory when it holds no more than `allowance`
// entries: counted from the directory's own headers before the ZIP library
// reads it, whatever count the end records state.
EngineResult<void> read_allowed_directory(platform::ZipArchive& archive, std::uint64_t allowance) {
  auto read = archive.read_directory(allowance);
  if (!read)
    return fail(kNotAZip);
  if (*read == platform::DirectoryRead::kTooManyEntries)
    return fail(kTooManyEntries);
  return success();
}

// Handles on the package for the data jobs: libzip's archive object is not
// safe across threads, so each job borrows one of its own, made when none is
// free. Every handle reads the file the extraction opened and checked,
// through its descriptor, and reads its directory under the same allowance.
class ArchiveHandles {
 public:
  ArchiveHandles(const platform::ZipArchive& checked, std::uint64_t allowance)
      : source_(checked.share()), allowance_(allowance) {}

  Result<std::unique_ptr<platform::ZipArchive>> take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto handle = std::move(free_.back());
        free_.pop_back();
        return handle;
      }
    }
    auto handle = std::make_unique<platform::ZipArchive>(source_.share());
    RETURN_IF_ERROR(read_allowed_directory(*handle, allowance_));
    return handle;
  }

  void give_back(std::unique_ptr<platform::ZipArchive> handle) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(handle));
  }

 private:
  const platform::ZipArchive source_;
  const std::uint64_t allowance_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<platform::ZipArchive>> free_;
};

// One file entry whose checks up to the creation of its target passed: its
// data is streamed, synced and checked against the inventory by a job.
struct FileJob {
  std::uint64_t index;
  std::string name;
  const records::ReleaseFile* expected;
  platform::WritableFile file;
};

// Streams one entry's data into its new file through one buffer, hashing it
// on the way, reading the cancel token before every read; then syncs the file
// and compares size and digest. Answers the bytes written.
Result<std::uint64_t> write_entry_data(const StageControl& control, ArchiveHandles& handles,
                                       const std::atomic<bool>& abandoned, FileJob& job) {
  auto handle = handles.take();
  if (!handle)
    return fail(kCannotReadEntry);
  struct GiveBack {
    ArchiveHandles& handles;
    std::unique_ptr<platform::ZipArchive>& handle;
    ~GiveBack() { handles.give_back(std::move(handle)); }
  } give_back{handles, *handle};
  auto reader = (*handle)->open_entry(job.index);
  if (!reader)
    return fail(kCannotReadEntry);

  std::string buffer(EXTRACT_BUFFER_SIZE, '\0');
  platform::Sha256 hasher;
  std::uint64_t written = 0;
  const std::uint64_t signed_size = job.expected->size;
  for (;;) {
    RETURN_IF_ERROR(control.check_cancelled());
    if (abandoned.load())
      return fail(kAbandoned);
    auto n = reader->read(buffer.data(), buffer.size());
    if (!n)
      return fail(kNotDecompressed);
    if (*n == 0)
      break;
    if (written > std::numeric_limits<std::uint64_t>::max() - *n)
      return fail(kSizeOverflow);
    if (written + *n > signed_size)
      return fail(kBeyondSignedSize);
    const std::string_view chunk(buffer.data(), *n);
    RETURN_IF_ERROR(job.file.append(chunk));
    hasher.update(chunk);
    written += *n;
  }
  RETURN_IF_ERROR(job.file.sync());
  if (written != signed_size || platform::to_hex(hasher.finish()) != job.expected->sha256)
    return fail(kDigestMismatch);
  return written;  // the file closes when the job is dropped
}

class Extraction {
 public:
  Extraction(const StageControl& control, const records::Release& release, const fs::path& staging)
      : control_(control),
        release_(release),
        staging_(staging),
        target_(staging),
        inventory_(release) {}

  // Stops and waits for every job still out (their results no longer
  // matter once an earlier failure was answered), so none outlives the
  // extraction.
  ~Extraction() {
    abandoned_.store(true);
    for (Pending& pending : pending_)
      (void)pending.task.get();
  }

  // Every entry in archive order. The checks that need no data run here, one
  // entry after the other; each file's data is written on the worker pool
  // while later entries are checked. A job's failure ends the extraction as
  // soon as it is known, and the failure answered is always the one of the
  // earliest entry, as a pass over the entries one at a time would give.
  EngineResult<void> run(const fs::path& package) {
    auto archive = platform::ZipArchive::open_file(package);
    if (!archive)
      return archive.failure();
    const std::uint64_t allowance =
        ARCHIVE_ENTRIES_PER_FILE * release_.files.size() + ARCHIVE_ENTRY_EXTRA;
    // Counted before the directory is read: reading it costs time and memory
    // in proportion to its entries, whatever count the end records state.
    RETURN_IF_ERROR(read_allowed_directory(*archive, allowance));
    handles_.emplace(*archive, allowance);
    const std::uint64_t count = archive->entry_count();
    for (std::uint64_t index = 0; index < count; ++index) {
      auto checked = check_entry(*archive, index);
      if (!checked) {
        RETURN_IF_ERROR(settle(pending_.size()));  // an earlier entry's failure comes first
        return checked;
      }
      RETURN_IF_ERROR(settle_ready());
    }
    RETURN_IF_ERROR(settle(pending_.size()));
    if (extracted_.size() != release_.files.size() || bytes_done_ != release_.unpackedSize)
      return fail(kMissingFiles);
    return success();
  }

 private:
  struct Pending {
    std::string name;
    platform::PoolTask<Result<std::uint64_t>> task;
  };

  EngineResult<void> check_entry(platform::ZipArchive& archive, std::uint64_t index) {
    RETURN_IF_ERROR(control_.check_cancelled());
    auto info = archive.entry(index);
    if (!info)
      return fail(kCannotReadEntry);
    // Opened here only to refuse what cannot be read; a job reads the data.
    if (!archive.open_entry(index))
      return fail(kCannotReadEntry);

    std::string name = info->name;
    const bool is_directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (is_directory && name.back() == '/')
      name.pop_back();
    RETURN_IF_ERROR(security::check_package_path(name));
    if (!lower_names_.insert(security::ascii_lower(name)).second)
      return fail(kCaseCollision);

    const std::uint32_t type = declared_type(*info);
    const bool type_allowed =
        type == 0 || type == kTypeRegular || (type == kTypeDirectory && is_directory);
    if (!type_allowed)
      return fail(kLinkOrSpecial);

    RETURN_IF_ERROR(storage::guard_launcher_path(staging_ / name));
    if (is_directory) {
      if (info->declared_size != 0 || !inventory_.folders.contains(name))
        return fail(kUnapprovedDirectory);
      return target_.make_directories(name);
    }
    return start_file(index, std::move(name), info->declared_size);
  }

  EngineResult<void> start_file(std::uint64_t index, std::string name,
                                std::uint64_t declared_size) {
    auto signed_file = inventory_.files.find(name);
    if (signed_file == inventory_.files.end())
      return fail(kUnlistedFile);
    const records::ReleaseFile& expected = *signed_file->second;
    if (declared_size != expected.size)
      return fail(kSizeDiffers);
    const std::size_t slash = name.rfind('/');
    RETURN_IF_ERROR(target_.make_directories(
        slash == std::string::npos ? std::string_view() : std::string_view(name).substr(0, slash)));
    auto file = target_.create_new_file(name, name == release_.executable);
    if (!file)
      return file.failure();

    if (pending_.size() >= kMaxFilesInFlight)
      RETURN_IF_ERROR(settle(1));
    auto job = std::make_shared<FileJob>(FileJob{index, name, &expected, std::move(*file)});
    pending_.push_back(
        Pending{std::move(name), control_.workers().submit([this, job]() -> Result<std::uint64_t> {
                  return write_entry_data(control_, *handles_, abandoned_, *job);
                })});
    return success();
  }

  // Takes the results of the `count` oldest jobs in entry order (waiting, or
  // running a job here that no worker has started), reporting progress after
  // each file; the first failure ends it.
  EngineResult<void> settle(std::size_t count) {
    for (; count > 0; --count) {
      Pending pending = std::move(pending_.front());
      pending_.pop_front();
      ASSIGN_OR_RETURN(std::uint64_t written, pending.task.get());
      extracted_.insert(std::move(pending.name));
      bytes_done_ += written;
      control_.report(records::PHASE_EXTRACTING, bytes_done_, release_.unpackedSize,
                      PROGRESS_FILE_VERIFIED);
    }
    return success();
  }

  // settle() for the oldest jobs that have already finished.
  EngineResult<void> settle_ready() {
    std::size_t ready = 0;
    while (ready < pending_.size() && pending_[ready].task.ready())
      ++ready;
    return settle(ready);
  }

  const StageControl& control_;
  const records::Release& release_;
  const fs::path& staging_;
  // Where files and folders are created: beneath the staging folder's
  // descriptor, never through a path that could have become a link.
  platform::ExtractionFolder target_;
  Inventory inventory_;
  // Made once the package's directory passed its checks.
  std::optional<ArchiveHandles> handles_;
  std::unordered_set<std::string> lower_names_;
  std::unordered_set<std::string> extracted_;
  std::uint64_t bytes_done_ = 0;
  std::deque<Pending> pending_;
  std::atomic<bool> abandoned_{false};
};

}  // namespace

EngineResult<void> extract_package(const StageControl& control, const records::Release& release,
                                   const fs::path& package, const fs::path& staging) {
  return Extraction(control, release, staging).run(package);
}

}  // namespace vantmoor::engine
