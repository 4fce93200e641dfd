#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "common/path_components.h"
#include "platform/fault_point.h"
#include "platform/posix_call.h"
#include "platform/fs/race_free_open.h"
#include "platform/fs/resolve_beneath.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFileMode = 0644;
constexpr mode_t kExecutableMode = 0755;
constexpr mode_t kFolderMode = 0777;  // narrowed by the umask
// openat2 asks for a retry (EAGAIN) when a rename raced its ".." handling.
constexpr int kOpenat2Attempts = 64;

Failure link_refused() {
  return Failure{std::string(LINK_REFUSED_TEXT)};
}

// --- The switch between openat2 and the walk ---

enum class Openat2 { kUnknown, kPresent, kAbsent };
std::atomic<Openat2> openat2_support{Openat2::kUnknown};
std::atomic<bool> walk_forced{false};

bool try_openat2() {
  return !walk_forced.load(std::memory_order_relaxed) &&
         openat2_support.load(std::memory_order_relaxed) != Openat2::kAbsent;
}

// --- The registry of roots ---

struct RootEntry {
  std::uint64_t id;
  std::vector<fs::path> parts;  // the root's components
  std::shared_ptr<const UniqueFd> fd;
};

std::mutex registry_mutex;
std::vector<RootEntry> registry;  // guarded by registry_mutex
std::uint64_t next_root_id = 1;   // guarded by registry_mutex

struct Beneath {
  std::shared_ptr<const UniqueFd> root;
  fs::path relative;  // empty for the root itself
};

// The registered root `path` lies lexically below (or is), the longest such.
std::optional<Beneath> find_registered_root(const fs::path& path) {
  if (!path.is_absolute())
    return std::nullopt;
  std::lock_guard lock(registry_mutex);
  if (registry.empty())
    return std::nullopt;
  const std::vector<fs::path> parts = path_components(path);
  const RootEntry* best = nullptr;
  std::size_t best_length = 0;
  for (const RootEntry& entry : registry) {
    const std::vector<fs::path>& root_parts = entry.parts;
    if (root_parts.size() > parts.size() || root_parts.size() < best_length)
      continue;
    bool below = true;
    for (std::size_t i = 0; i < root_parts.size() && below; ++i)
      below = root_parts[i] == parts[i];
    if (below) {
      best = &entry;
      best_length = root_parts.size();
    }
  }
  if (best == nullptr)
    return std::nullopt;
  fs::path relative;
  for (std::size_t i = best_length; i < parts.size(); ++i)
    relative /= parts[i];
  return Beneath{best->fd, relative};
}

// --- Resolution ---

bool is_single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// O_PATH | O_NOFOLLOW opens a link itself instead of failing on it.
Opened refuse_opened_link(UniqueFd fd, int flags) {
  if ((flags & O_PATH) != 0) {
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
      return Opened{UniqueFd(), errno};
    if (S_ISLNK(info.st_mode))
      return Opened{UniqueFd(), kLinkRefused};
  }
  return Opened{std::move(fd), 0};
}

Opened open_at(int dir_fd, const char* name, int flags, mode_t mode) {
  int fd = retry_on_eintr([&] { return ::openat(dir_fd, name, flags | O_CLOEXEC, mode); });
  if (fd < 0)
    return Opened{UniqueFd(), link_or_error(dir_fd, name, errno)};
  return refuse_opened_link(UniqueFd(fd), flags);
}

// One component at a time: every folder on the way is opened relative to the
// one before without following a link, and ".." steps back to the folder the
// walk came from, never above `dir_fd`.
Opened walk_beneath(int dir_fd, const fs::path& relative, int flags, mode_t mode) {
  if (relative.is_absolute())
    return Opened{UniqueFd(), kLinkRefused};
  std::vector<std::string> names;
  for (const fs::path& part : relative) {
    if (!part.empty() && part != ".")
      names.push_back(part.string());
  }
  // The final name gets the caller's flags; when there is none, or it is
  // "..", the folder the steps reach is opened itself (".").
  std::string last;
  if (!names.empty() && names.back() != "..") {
    last = std::move(names.back());
    names.pop_back();
  }
  std::vector<UniqueFd> entered;  // the folders the walk is in, below dir_fd
  auto current = [&] { return entered.empty() ? dir_fd : entered.back().get(); };
  for (const std::string& name : names) {
    if (name == "..") {
      if (entered.empty())
        return Opened{UniqueFd(), kLinkRefused};  // above the folder the walk started in
      entered.pop_back();
      continue;
    }
    Opened next = open_at(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    if (next.error != 0)
      return next;
    entered.push_back(std::move(next.fd));
  }
  return open_at(current(), last.empty() ? "." : last.c_str(), flags | O_NOFOLLOW, mode);
}

// The kernel's resolution; nullopt when this kernel has no openat2.
std::optional<Opened> openat2_beneath(int dir_fd, const fs::path& relative, int flags,
                                      mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* name = relative.empty() ? "." : relative.c_str();
  long fd = -1;
  for (int attempt = 0; attempt < kOpenat2Attempts; ++attempt) {
    fd = retry_on_eintr([&] { return ::syscall(SYS_openat2, dir_fd, name, &how, sizeof how); });
    if (fd >= 0 || errno != EAGAIN)
      break;
  }
  if (fd < 0 && errno == ENOSYS) {
    openat2_support.store(Openat2::kAbsent, std::memory_order_relaxed);
    return std::nullopt;
  }
  openat2_support.store(Openat2::kPresent, std::memory_order_relaxed);
  if (fd < 0) {
    const int error = errno;
    // ELOOP: a link on the way; EXDEV: a way out of dir_fd.
    return Opened{UniqueFd(), error == ELOOP || error == EXDEV ? kLinkRefused : error};
  }
  return refuse_opened_link(UniqueFd(static_cast<int>(fd)), flags);
}

// The same path without trailing separators, so that it names its last component.
fs::path without_trailing_separator(const fs::path& path) {
  fs::path clean = path;
  while (!clean.has_filename() && clean.has_relative_path())
    clean = clean.parent_path();
  return clean;
}

}  // namespace

// --- RegisteredRoot ---

Result<RegisteredRoot> RegisteredRoot::open(const fs::path& root) {
  int fd = retry_on_eintr(
      [&] { return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0)
    return errno_failure();
  auto shared = std::make_shared<const UniqueFd>(fd);
  std::lock_guard lock(registry_mutex);
  const std::uint64_t id = next_root_id++;
  registry.push_back(RootEntry{id, path_components(root), shared});
  return RegisteredRoot(id, root, std::move(shared));
}

RegisteredRoot::RegisteredRoot(RegisteredRoot&& other) noexcept
    : id_(other.id_), path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
  other.id_ = 0;
}

RegisteredRoot& RegisteredRoot::operator=(RegisteredRoot&& other) noexcept {
  if (this != &other) {
    unregister();
    id_ = other.id_;
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    other.id_ = 0;
  }
  return *this;
}

RegisteredRoot::~RegisteredRoot() {
  unregister();
}

void RegisteredRoot::unregister() {
  if (id_ == 0)
    return;
  std::lock_guard lock(registry_mutex);
  std::erase_if(registry, [&](const RootEntry& entry) { return entry.id == id_; });
  id_ = 0;
}

// --- Resolution ---

int link_or_error(int dir_fd, const char* name, int error) {
  if (error == ELOOP)
    return kLinkRefused;
  if (error == ENOTDIR) {
    // A folder there now was something else a moment ago: it was swapped,
    // and a link is what another program swaps in.
    struct stat info;
    if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode)))
      return kLinkRefused;
  }
  return error;
}

Failure resolution_failure(int error) {
  if (error == kLinkRefused)
    return link_refused();
  return errno_failure(error);
}

bool lies_beneath_registered_root(const fs::path& path) {
  std::optional<Beneath> beneath = find_registered_root(path);
  return beneath && !beneath->relative.empty();
}

Opened open_beneath_keeping_error(int dir_fd, const fs::path& relative, int flags, mode_t mode) {
  const mode_t create_mode = (flags & O_CREAT) != 0 ? mode : 0;
  if (try_openat2() && !relative.is_absolute()) {
    std::optional<Opened> opened = openat2_beneath(dir_fd, relative, flags, create_mode);
    // With O_DIRECTORY a link in the last place gives ENOTDIR, as a file
    // would; the walk tells the two apart.
    if (opened && opened->error != ENOTDIR)
      return std::move(*opened);
  }
  return walk_beneath(dir_fd, relative, flags, create_mode);
}

Opened open_path_keeping_error(const fs::path& path, int flags, mode_t mode) {
  if (std::optional<Beneath> beneath = find_registered_root(path))
    return open_beneath_keeping_error(beneath->root->get(), beneath->relative, flags, mode);
  int fd = retry_on_eintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0)
    return Opened{UniqueFd(), errno};
  return Opened{UniqueFd(fd), 0};
}

OpenedParent open_parent_keeping_error(const fs::path& path) {
  const fs::path clean = without_trailing_separator(path);
  OpenedParent parent;
  parent.name = clean.filename().string();
  if (!is_single_name(parent.name)) {
    parent.error = EINVAL;
    return parent;
  }
  Opened opened;
  std::optional<Beneath> beneath = find_registered_root(clean);
  if (beneath && !beneath->relative.empty()) {
    parent.beneath_root = true;
    opened = open_beneath_keeping_error(beneath->root->get(), beneath->relative.parent_path(),
                                        O_PATH | O_DIRECTORY, 0);
  } else {
    fs::path folder = clean.parent_path();
    if (folder.empty())
      folder = ".";
    opened = open_path_keeping_error(folder, O_PATH | O_DIRECTORY, 0);
  }
  parent.fd = std::move(opened.fd);
  parent.error = opened.error;
  return parent;
}

Result<UniqueFd> open_beneath(int dir_fd, const fs::path& relative, int flags, unsigned mode) {
  Opened opened = open_beneath_keeping_error(dir_fd, relative, flags, static_cast<mode_t>(mode));
  if (opened.error != 0)
    return resolution_failure(opened.error);
  return std::move(opened.fd);
}

Result<UniqueFd> open_path(const fs::path& path, int flags, unsigned mode) {
  Opened opened = open_path_keeping_error(path, flags, static_cast<mode_t>(mode));
  if (opened.error != 0)
    return resolution_failure(opened.error);
  return std::move(opened.fd);
}

Result<UniqueFd> open_directory(const fs::path& path) {
  return open_path(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

Result<ParentFolder> open_parent_folder(const fs::path& path) {
  OpenedParent parent = open_parent_keeping_error(path);
  if (parent.error != 0)
    return resolution_failure(parent.error);
  return ParentFolder{std::move(parent.fd), std::move(parent.name)};
}

// --- Calls on one name ---

Result<UniqueFd> create_file_at(int dir_fd, std::string_view name, bool executable) {
  if (!is_single_name(name))
    return errno_failure(EINVAL);
  if (fault_point("fs.create_file"))
    return injected_failure();
  const std::string text(name);
  Opened opened = open_at(dir_fd, text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                          executable ? kExecutableMode : kFileMode);
  if (opened.error != 0)
    return resolution_failure(opened.error);
  return std::move(opened.fd);
}

Result<void> make_directory_at(int dir_fd, std::string_view name) {
  if (!is_single_name(name))
    return errno_failure(EINVAL);
  if (fault_point("fs.make_directories"))
    return injected_failure();
  if (::mkdirat(dir_fd, std::string(name).c_str(), kFolderMode) != 0)
    return errno_failure();
  return success();
}

Result<void> rename_noreplace_at(int from_dir, std::string_view from_name, int to_dir,
                                 std::string_view to_name) {
  if (!is_single_name(from_name) || !is_single_name(to_name))
    return errno_failure(EINVAL);
  if (::renameat2(from_dir, std::string(from_name).c_str(), to_dir, std::string(to_name).c_str(),
                  RENAME_NOREPLACE) != 0)
    return errno_failure();
  return success();
}

Result<void> unlink_at(int dir_fd, std::string_view name) {
  if (!is_single_name(name))
    return errno_failure(EINVAL);
  if (::unlinkat(dir_fd, std::string(name).c_str(), 0) != 0)
    return errno_failure();
  return success();
}

Result<void> remove_directory_at(int dir_fd, std::string_view name) {
  if (!is_single_name(name))
    return errno_failure(EINVAL);
  if (::unlinkat(dir_fd, std::string(name).c_str(), AT_REMOVEDIR) != 0)
    return errno_failure();
  return success();
}

bool resolves_with_openat2() {
  if (walk_forced.load(std::memory_order_relaxed))
    return false;
  if (openat2_support.load(std::memory_order_relaxed) == Openat2::kUnknown) {
    // Ask the kernel once with the root folder itself.
    (void)openat2_beneath(AT_FDCWD, fs::path("."), O_PATH | O_DIRECTORY, 0);
  }
  return openat2_support.load(std::memory_order_relaxed) == Openat2::kPresent;
}

#ifdef VANTMOOR_TESTING
void force_component_walk(bool forced) {
  walk_forced.store(forced, std::memory_order_relaxed);
}
#endif

}  // namespace vantmoor::platform
