#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "common/path_components.h"
#include "platform/fault_point.h"
#include "platform/fs/race_free_open.h"
#include "platform/fs/resolve_beneath.h"
#include "platform/posix_call.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;

// openat2 asks for a retry (EAGAIN) when a rename raced its ".." handling.
constexpr int kOpenat2Attempts = 64;

// --- The switch between openat2 and the walk ---

enum class Openat2 { kUnknown, kPresent, kAbsent };
std::atomic<Openat2> openat2_support{Openat2::kUnknown};
std::atomic<bool> walk_forced{false};

// The openat2 call itself, with the resolution every path below a root gets.
long raw_openat2(int dir_fd, const char* name, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  for (int attempt = 0; attempt < kOpenat2Attempts; ++attempt) {
    fd = retry_on_eintr([&] { return ::syscall(SYS_openat2, dir_fd, name, &how, sizeof how); });
    if (fd >= 0 || errno != EAGAIN)
      break;
  }
  return fd;
}

// Answers that concern the call, not the path: ENOSYS (a kernel without
// openat2), EPERM (a seccomp filter written before it existed, as container
// runtimes' default profiles and some sandboxes are), EINVAL (flags or
// resolve bits this kernel does not know) and E2BIG (a larger open_how).
bool refuses_the_call(int error) {
  return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG;
}

// Opens `dir_fd` itself again through openat2. A refusal switches every later
// resolution to the walk for good; a success counts only while none was seen.
void probe_openat2(int dir_fd) {
  if (openat2_support.load(std::memory_order_relaxed) == Openat2::kAbsent)
    return;
  const long fd = raw_openat2(dir_fd, ".", O_PATH | O_DIRECTORY, 0);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    Openat2 unknown = Openat2::kUnknown;
    openat2_support.compare_exchange_strong(unknown, Openat2::kPresent);
  } else if (refuses_the_call(errno)) {
    openat2_support.store(Openat2::kAbsent, std::memory_order_relaxed);
  }
}

// Whether a resolution starting at `dir_fd` goes through openat2. Undecided
// (no root registered yet), the first such folder decides.
bool try_openat2(int dir_fd) {
  if (walk_forced.load(std::memory_order_relaxed))
    return false;
  if (openat2_support.load(std::memory_order_relaxed) == Openat2::kUnknown)
    probe_openat2(dir_fd);
  return openat2_support.load(std::memory_order_relaxed) == Openat2::kPresent;
}

// --- The registry of roots ---

struct RootEntry {
  std::uint64_t id;
  std::vector<std::string> parts;  // the root's components in their lexically normal form
  std::shared_ptr<const UniqueFd> fd;
#ifdef VANTMOOR_TESTING
  fs::path real;  // where the root lies with every link resolved
#endif
};

std::mutex registry_mutex;
std::vector<RootEntry> registry;  // guarded by registry_mutex
std::uint64_t next_root_id = 1;   // guarded by registry_mutex

// The registered root a path lies below (or is) in its lexically normal
// form, the longest such. A path whose ".." climbs out of a root it had
// reached on the way names a root and leaves it: it is refused.
struct Beneath {
  std::shared_ptr<const UniqueFd> root;  // null when the path climbs out of a root
  fs::path relative;                     // empty for the root itself
  bool folder_only = false;              // the path ends in "/", "/." or "/.."
  bool climbs_out() const { return root == nullptr; }
};

// True when the first `prefix.size()` names of `names` are `prefix`.
bool starts_with_names(const std::vector<std::string>& names,
                       const std::vector<std::string>& prefix) {
  return prefix.size() <= names.size() && std::equal(prefix.begin(), prefix.end(), names.begin());
}

// The longest registered root that `names` lies below or is; registry_mutex held.
const RootEntry* longest_root_of(const std::vector<std::string>& names) {
  const RootEntry* best = nullptr;
  for (const RootEntry& entry : registry) {
    if (starts_with_names(names, entry.parts) &&
        (best == nullptr || entry.parts.size() > best->parts.size()))
      best = &entry;
  }
  return best;
}

std::vector<std::string> normal_names(const fs::path& path) {
  std::vector<std::string> names;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (!names.empty())
        names.pop_back();
      continue;
    }
    names.push_back(part.string());
  }
  return names;
}

bool ends_in_folder(const fs::path& path) {
  const fs::path last = path.filename();
  return path.has_relative_path() && (last.empty() || last == "." || last == "..");
}

#ifdef VANTMOOR_TESTING
// A path below a registered root must be spelled so that it is matched to
// it: one reached by another spelling (through a link to the root, say)
// would be opened by name, following links, where the launcher means to stay
// beneath its root. In a test build that is a bug to stop at.
void expect_no_root_below(const fs::path& path, const std::vector<fs::path>& real_roots) {
  std::error_code error;
  const fs::path real = fs::weakly_canonical(path, error);
  if (error)
    return;
  const std::vector<std::string> names = normal_names(real);
  for (const fs::path& root : real_roots) {
    const std::vector<std::string> root_names = normal_names(root);
    if (names.size() > root_names.size() && starts_with_names(names, root_names)) {
      std::fprintf(stderr, "%s lies below the registered root %s but reaches no registered root\n",
                   path.c_str(), root.c_str());
      std::abort();
    }
  }
}
#endif

std::optional<Beneath> find_registered_root(const fs::path& path) {
  std::unique_lock lock(registry_mutex);
  if (registry.empty())
    return std::nullopt;
  std::vector<std::string> names;
  std::size_t reached = 0;  // the size of the longest root reached on the way so far
  // A relative path reaches no root: it is read from the working folder.
  for (const fs::path& part : path.is_absolute() ? path.relative_path() : fs::path()) {
    if (part.empty() || part == ".")
      continue;
    if (part != "..") {
      names.push_back(part.string());
      if (const RootEntry* root = longest_root_of(names))
        reached = std::max(reached, root->parts.size());
      continue;
    }
    if (!names.empty())
      names.pop_back();
    if (names.size() < reached)
      return Beneath{nullptr, fs::path(), false};
  }
  const RootEntry* best = path.is_absolute() ? longest_root_of(names) : nullptr;
  if (best == nullptr) {
#ifdef VANTMOOR_TESTING
    std::vector<fs::path> real_roots;
    for (const RootEntry& entry : registry)
      real_roots.push_back(entry.real);
    lock.unlock();
    expect_no_root_below(path, real_roots);
#endif
    return std::nullopt;
  }
  fs::path relative;
  for (std::size_t i = best->parts.size(); i < names.size(); ++i)
    relative /= names[i];
  return Beneath{best->fd, relative, ends_in_folder(path)};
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

// One step of the walk beneath a root, where a link met is refused.
Opened open_step(int dir_fd, const char* name, int flags, mode_t mode) {
  Opened opened = open_at(dir_fd, name, flags, mode);
  if (opened.error != 0)
    return Opened{UniqueFd(), link_or_error(dir_fd, name, opened.error)};
  return refuse_opened_link(std::move(opened.fd), flags);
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
    Opened next = open_step(current(), name.c_str(), O_PATH | O_DIRECTORY, 0);
    if (next.error != 0)
      return next;
    entered.push_back(std::move(next.fd));
  }
  return open_step(current(), last.empty() ? "." : last.c_str(), flags, mode);
}

// The kernel's resolution, once openat2 was found to answer.
Opened openat2_beneath(int dir_fd, const fs::path& relative, int flags, mode_t mode) {
  const long fd = raw_openat2(dir_fd, relative.empty() ? "." : relative.c_str(), flags, mode);
  if (fd < 0) {
    const int error = errno;
    // ELOOP: a link on the way; EXDEV: a way out of dir_fd.
    return Opened{UniqueFd(), error == ELOOP || error == EXDEV ? kLinkRefused : error};
  }
  return refuse_opened_link(UniqueFd(static_cast<int>(fd)), flags);
}

// Opens the absolute, lexically normal `root` from "/" one folder at a time,
// following no link on the way; with `create` a missing folder is made first.
Opened open_root_folder(const fs::path& root, bool create) {
  Opened current = open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0);
  for (const fs::path& part : root.relative_path()) {
    if (current.error != 0)
      return current;
    if (part.empty() || part == ".")
      continue;
    const std::string name = part.string();
    Opened next = open_step(current.fd.get(), name.c_str(), O_PATH | O_DIRECTORY, 0);
    if (next.error == ENOENT && create) {
      if (fault_point("fs.make_directories"))
        return Opened{UniqueFd(), last_fault_error()};
      if (int made = make_folder_at(current.fd.get(), name.c_str()); made != 0 && made != EEXIST)
        return Opened{UniqueFd(), made};
      next = open_step(current.fd.get(), name.c_str(), O_PATH | O_DIRECTORY, 0);
    }
    current = std::move(next);
  }
  return current;
}

// Where the kernel says the folder open on `fd` is now; nothing where /proc
// is not mounted.
std::optional<fs::path> path_of_descriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX + 1, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size())
    return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return fs::path(target);
}

}  // namespace

// --- RegisteredRoot ---

Result<RegisteredRoot> RegisteredRoot::open(const fs::path& root, Missing missing) {
  if (!root.is_absolute())
    return errno_failure(EINVAL);
  const fs::path asked = without_trailing_separator(root.lexically_normal());
  Opened opened = open_root_folder(asked, missing == Missing::kCreate);
  if (opened.error != 0)
    return resolution_failure(opened.error);
  fs::path named = asked;
  if (std::optional<fs::path> now = path_of_descriptor(opened.fd.get())) {
    // Moved away since its folder was entered: what holds the asked path now
    // was never looked at.
    if (*now != asked)
      return link_refused_failure();
    named = std::move(*now);
  }
  probe_openat2(opened.fd.get());
  auto shared = std::make_shared<const UniqueFd>(std::move(opened.fd));
  std::lock_guard lock(registry_mutex);
  const std::uint64_t id = next_root_id++;
#ifdef VANTMOOR_TESTING
  std::error_code error;
  fs::path real = fs::weakly_canonical(named, error);
  registry.push_back(RootEntry{id, normal_names(named), shared, error ? named : real});
#else
  registry.push_back(RootEntry{id, normal_names(named), shared});
#endif
  return RegisteredRoot(id, std::move(named), std::move(shared));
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
    if (stat_at(dir_fd, name, info) == 0 && (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode)))
      return kLinkRefused;
  }
  return error;
}

Failure resolution_failure(int error) {
  if (error == kLinkRefused)
    return link_refused_failure();
  return errno_failure(error);
}

bool lies_beneath_registered_root(const fs::path& path) {
  std::optional<Beneath> beneath = find_registered_root(path);
  return beneath && (beneath->climbs_out() || !beneath->relative.empty());
}

namespace {

// Opens `relative` beneath `dir_fd`; with `folder_only` (the path as given
// ended in "/" or "/.") only a folder, as open(2) has it: ENOTDIR's text for
// a file there, and a name ending so is never created as a file.
Opened open_below(int dir_fd, const fs::path& relative, bool folder_only, int flags, mode_t mode) {
  if (folder_only) {
    if ((flags & O_CREAT) != 0)
      return Opened{UniqueFd(), EISDIR};
    flags |= O_DIRECTORY;
  }
  const mode_t create_mode = (flags & O_CREAT) != 0 ? mode : 0;
  if (!relative.is_absolute() && try_openat2(dir_fd)) {
    Opened opened = openat2_beneath(dir_fd, relative, flags, create_mode);
    // With O_DIRECTORY a link in the last place gives ENOTDIR, as a file
    // would; the walk tells the two apart.
    if (opened.error != ENOTDIR)
      return opened;
  }
  return walk_beneath(dir_fd, relative, flags, create_mode);
}

}  // namespace

Opened open_beneath_keeping_error(int dir_fd, const fs::path& relative, int flags, mode_t mode) {
  // The walk drops a trailing "/" or "/." with the other empty and "."
  // steps, so what it asked for is taken from the path as given.
  return open_below(dir_fd, relative, !relative.is_absolute() && ends_in_folder(relative), flags,
                    mode);
}

Opened open_path_keeping_error(const fs::path& path, int flags, mode_t mode) {
  if (std::optional<Beneath> beneath = find_registered_root(path)) {
    if (beneath->climbs_out())
      return Opened{UniqueFd(), kLinkRefused};
    // The relative path is in its normal form: what the path as given asked
    // for comes along beside it.
    return open_below(beneath->root->get(), beneath->relative, beneath->folder_only, flags, mode);
  }
  int fd = retry_on_eintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0)
    return Opened{UniqueFd(), errno};
  return Opened{UniqueFd(fd), 0};
}

// ENOTDIR when `name` in `parent` is there and no folder (kLinkRefused for a
// link beneath a root), else 0: what a path ending in "/" asks of its entry.
int folder_or_absent(const OpenedParent& parent) {
  struct stat info;
  if (::fstatat(parent.fd.get(), parent.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(info.st_mode))
    return 0;
  return S_ISLNK(info.st_mode) && parent.beneath_root ? kLinkRefused : ENOTDIR;
}

OpenedParent open_parent_keeping_error(const fs::path& path) {
  OpenedParent parent;
  std::optional<Beneath> beneath = find_registered_root(path);
  if (beneath && beneath->climbs_out()) {
    parent.error = kLinkRefused;
    return parent;
  }
  Opened opened;
  if (beneath && !beneath->relative.empty()) {
    parent.beneath_root = true;
    parent.name = beneath->relative.filename().string();
    opened = open_beneath_keeping_error(beneath->root->get(), beneath->relative.parent_path(),
                                        O_PATH | O_DIRECTORY, 0);
  } else {
    const fs::path clean = without_trailing_separator(path);
    parent.name = clean.filename().string();
    if (!is_single_name(parent.name)) {
      parent.error = EINVAL;
      return parent;
    }
    fs::path folder = clean.parent_path();
    if (folder.empty())
      folder = ".";
    opened = open_path_keeping_error(folder, O_PATH | O_DIRECTORY, 0);
  }
  parent.fd = std::move(opened.fd);
  parent.error = opened.error;
  parent.folder_only = ends_in_folder(path);
  if (parent.error == 0 && parent.folder_only)
    parent.error = folder_or_absent(parent);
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

bool resolves_with_openat2() {
  if (walk_forced.load(std::memory_order_relaxed))
    return false;
  if (openat2_support.load(std::memory_order_relaxed) == Openat2::kUnknown)
    probe_openat2(AT_FDCWD);
  return openat2_support.load(std::memory_order_relaxed) == Openat2::kPresent;
}

#ifdef VANTMOOR_TESTING
void force_component_walk(bool forced) {
  walk_forced.store(forced, std::memory_order_relaxed);
}
#endif

}  // namespace vantmoor::platform
