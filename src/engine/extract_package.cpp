#include "engine/extract_package.h"

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/operation_guard.h"
#include "platform/fault_point.h"
#include "platform/file_system.h"
#include "platform/package_files.h"
#include "platform/sha256.h"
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

// Concurrent syncs share journal commits; a few threads are enough.
constexpr unsigned kFlushThreads = 16;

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

// Syncs and closes extracted files on a few threads, so that many small
// files reach the disk in shared journal commits instead of one commit each
// while the next entry is decompressed.
class FileFlusher {
 public:
  // A thread the system refuses to start is done without: files then go to
  // fewer helpers, or are synced in line when none started.
  explicit FileFlusher(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      try {
        if (platform::fault_point("extract.start_sync_thread"))
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  ~FileFlusher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_workers_.notify_all();
    workers_.clear();  // joins; files still queued are closed unsynced
  }

  // Queues a written file. Waits while too many are queued (each holds a
  // descriptor). Answers the earliest sync failure so far, if any.
  Result<void> submit(std::size_t order, platform::WritableFile file) {
    if (workers_.empty()) {
      auto synced = file.sync();
      std::lock_guard lock(mutex_);
      record(order, synced);
      return first_failure();
    }
    std::unique_lock lock(mutex_);
    wake_submitter_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
    queue_.push_back({order, std::move(file)});
    ++outstanding_;
    wake_workers_.notify_one();
    return first_failure();
  }

  // Waits until every queued file is synced; the earliest failure in
  // submission order, if any.
  Result<void> finish() {
    std::unique_lock lock(mutex_);
    wake_submitter_.wait(lock, [this] { return outstanding_ == 0; });
    return first_failure();
  }

 private:
  static constexpr std::size_t kMaxQueued = 64;

  struct Pending {
    std::size_t order;
    platform::WritableFile file;
  };

  Result<void> first_failure() const {
    if (failure_)
      return failure_->second;
    return success();
  }

  // Keeps the failure of the earliest file in submission order. Caller holds mutex_.
  void record(std::size_t order, const Result<void>& synced) {
    if (!synced && (!failure_ || order < failure_->first))
      failure_.emplace(order, synced.failure());
  }

  void work() {
    for (;;) {
      std::optional<Pending> pending;
      {
        std::unique_lock lock(mutex_);
        wake_workers_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
          return;
        pending.emplace(std::move(queue_.front()));
        queue_.pop_front();
      }
      wake_submitter_.notify_all();
      const std::size_t order = pending->order;
      auto synced = pending->file.sync();
      pending.reset();  // closes the file
      std::lock_guard lock(mutex_);
      record(order, synced);
      --outstanding_;
      wake_submitter_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_workers_;
  std::condition_variable wake_submitter_;
  std::deque<Pending> queue_;
  std::size_t outstanding_ = 0;
  bool stopping_ = false;
  std::optional<std::pair<std::size_t, Failure>> failure_;
  std::vector<std::jthread> workers_;
};

class Extraction {
 public:
  Extraction(Engine& engine, const records::Release& release, const fs::path& staging)
      : engine_(engine),
        release_(release),
        staging_(staging),
        inventory_(release),
        buffer_(EXTRACT_BUFFER_SIZE, '\0') {}

  EngineResult<void> run(const fs::path& package) {
    auto archive = platform::ZipArchive::open_file(package);
    if (!archive)
      return archive.failure();
    const std::uint64_t allowance =
        ARCHIVE_ENTRIES_PER_FILE * release_.files.size() + ARCHIVE_ENTRY_EXTRA;
    // The count the end records declare is checked before the directory is
    // read: reading it costs time and memory in proportion to that count.
    auto declared = archive->declared_entry_count();
    if (!declared)
      return fail(kNotAZip);
    if (declared->value_or(0) > allowance)
      return fail(kTooManyEntries);
    if (!archive->read_directory())
      return fail(kNotAZip);
    const std::uint64_t count = archive->entry_count();
    if (count > allowance)
      return fail(kTooManyEntries);
    for (std::uint64_t index = 0; index < count; ++index)
      RETURN_IF_ERROR(extract_entry(*archive, index));
    RETURN_IF_ERROR(flusher_.finish());
    if (extracted_.size() != release_.files.size() || bytes_done_ != release_.unpackedSize)
      return fail(kMissingFiles);
    return success();
  }

 private:
  EngineResult<void> extract_entry(platform::ZipArchive& archive, std::uint64_t index) {
    RETURN_IF_ERROR(check_cancelled(engine_));
    auto info = archive.entry(index);
    if (!info)
      return fail(kCannotReadEntry);
    auto reader = archive.open_entry(index);
    if (!reader)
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

    const fs::path target = staging_ / name;
    RETURN_IF_ERROR(storage::guard_launcher_path(target));
    if (is_directory) {
      if (info->declared_size != 0 || !inventory_.folders.contains(name))
        return fail(kUnapprovedDirectory);
      return platform::make_directories(target);
    }
    return extract_file(index, name, info->declared_size, *reader, target);
  }

  EngineResult<void> extract_file(std::uint64_t index, const std::string& name,
                                  std::uint64_t declared_size, platform::ZipEntryReader& reader,
                                  const fs::path& target) {
    auto signed_file = inventory_.files.find(name);
    if (signed_file == inventory_.files.end())
      return fail(kUnlistedFile);
    const records::ReleaseFile& expected = *signed_file->second;
    if (declared_size != expected.size)
      return fail(kSizeDiffers);
    RETURN_IF_ERROR(platform::make_directories(target.parent_path()));
    auto file = name == release_.executable ? platform::create_new_executable_file(target)
                                            : platform::create_new_file(target);
    if (!file)
      return file.failure();

    platform::Sha256 hasher;
    std::uint64_t written = 0;
    for (;;) {
      RETURN_IF_ERROR(check_cancelled(engine_));
      auto n = reader.read(buffer_.data(), buffer_.size());
      if (!n)
        return fail(kNotDecompressed);
      if (*n == 0)
        break;
      if (written > std::numeric_limits<std::uint64_t>::max() - *n)
        return fail(kSizeOverflow);
      if (written + *n > expected.size)
        return fail(kBeyondSignedSize);
      const std::string_view chunk(buffer_.data(), *n);
      RETURN_IF_ERROR(file->append(chunk));
      hasher.update(chunk);
      written += *n;
    }
    // Synced on the flusher's threads; every file is on the disk before success.
    RETURN_IF_ERROR(flusher_.submit(index, std::move(*file)));
    if (written != expected.size || platform::to_hex(hasher.finish()) != expected.sha256)
      return fail(kDigestMismatch);

    extracted_.insert(name);
    bytes_done_ += written;
    set_progress(engine_, release_, records::PHASE_EXTRACTING, bytes_done_, release_.unpackedSize,
                 PROGRESS_FILE_VERIFIED);
    return success();
  }

  Engine& engine_;
  const records::Release& release_;
  const fs::path& staging_;
  Inventory inventory_;
  std::unordered_set<std::string> lower_names_;
  std::unordered_set<std::string> extracted_;
  std::uint64_t bytes_done_ = 0;
  std::string buffer_;
  FileFlusher flusher_{kFlushThreads};
};

}  // namespace

EngineResult<void> extract_package(Engine& engine, const records::Release& release,
                                   const fs::path& package, const fs::path& staging) {
  return Extraction(engine, release, staging).run(package);
}

}  // namespace vantmoor::engine
