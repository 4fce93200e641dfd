// Reaching paths below the data root without following links.
//
// A check of a path and a later call that opens the same path by name leave a
// gap in which another program of the same user can swap a checked folder for
// a link. So the data root is opened once as a folder descriptor, and every
// path below it is reached relative to that descriptor: no symbolic link is
// followed on the way, the final component included, and no ".." leads above
// the root. Either gives LINK_REFUSED_TEXT, the link guard's own message.
//
// The kernel resolves in one call where it has openat2 (RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS); where the call itself is
// unavailable or refused (a kernel without it, or a sandbox's seccomp filter
// written before it existed) the path is walked one component at a time with
// openat(O_NOFOLLOW). Which of the two is decided once, when a root is
// registered, not call by call. Other failures carry the system's error text
// alone. Descriptors are close-on-exec.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace vantmoor::platform {

// What a link met on the way below a registered root, or a way out of it, gives.
inline constexpr std::string_view LINK_REFUSED_TEXT =
    "Launcher paths may not traverse symbolic links or junctions";

// The one failure for such a link: LINK_REFUSED_TEXT, of kind kLinkRefused.
inline Failure link_refused_failure() {
  return Failure{std::string(LINK_REFUSED_TEXT), FailureKind::kLinkRefused};
}

// A folder opened once and registered for the life of the object: every path
// whose lexically normal form lies below `path()` and is handed to the
// file-system services (file_system.h, package_files.h, open_path and
// open_parent_folder below) is then reached beneath its descriptor, however
// it is spelled ("/./", "//", a ".." back into the root). A path whose ".."
// climbs out of a root it named gives LINK_REFUSED_TEXT, and one ending in
// "/" or "/." asks for a folder (ENOTDIR's text for a file; a file is never
// created under such a name). Paths below no registered root are opened by
// name, as given; in a test build, such a path that still lies below a
// registered root once its links are resolved stops the program, as a bug.
// Several roots may be registered at once; the longest one a path lies below
// is used.
class RegisteredRoot {
 public:
  enum class Missing { kRefuse, kCreate };

  // Opens the folder `root` (absolute, taken in its lexically normal form)
  // once and registers that descriptor. It is reached from "/" one folder at
  // a time without following a link anywhere on the way: a link gives
  // LINK_REFUSED_TEXT. With kCreate a missing folder on the way is made
  // (mode 0777 before the umask); folders made before a failure stay.
  // `path()` is then read back from the descriptor itself, and when that is
  // no longer the path asked for (a folder on the way was moved or swapped
  // while it was opened) the open is refused as a link met on the way. Also
  // decides, on the new descriptor, whether paths are resolved by openat2 or
  // walked. Other failures give the system's error text.
  static Result<RegisteredRoot> open(const std::filesystem::path& root,
                                     Missing missing = Missing::kRefuse);

  RegisteredRoot(RegisteredRoot&& other) noexcept;
  RegisteredRoot& operator=(RegisteredRoot&& other) noexcept;
  RegisteredRoot(const RegisteredRoot&) = delete;
  RegisteredRoot& operator=(const RegisteredRoot&) = delete;
  ~RegisteredRoot();  // unregisters; calls already holding the descriptor finish with it

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_ ? fd_->get() : -1; }

 private:
  RegisteredRoot(std::uint64_t id, std::filesystem::path path, std::shared_ptr<const UniqueFd> fd)
      : id_(id), path_(std::move(path)), fd_(std::move(fd)) {}
  void unregister();

  std::uint64_t id_ = 0;  // 0 once moved from
  std::filesystem::path path_;
  std::shared_ptr<const UniqueFd> fd_;
};

// Opens `relative` beneath the folder `dir_fd`. No symbolic link is followed,
// the final component included, and no ".." leads above `dir_fd`: either
// gives LINK_REFUSED_TEXT. An empty path (or ".") opens the folder `dir_fd`
// itself again. A path ending in "/" or "/." asks for a folder, as a path
// below a registered root does (ENOTDIR's text for a file; with O_CREAT,
// EISDIR's text and nothing created). `flags` are open(2) flags (O_NOFOLLOW
// and O_CLOEXEC are always added); `mode` counts only with O_CREAT.
Result<UniqueFd> open_beneath(int dir_fd, const std::filesystem::path& relative, int flags,
                              unsigned mode = 0);

// Opens `path`: beneath its registered root when it lies below one (see
// open_beneath), else by name with open(2) and exactly these flags.
Result<UniqueFd> open_path(const std::filesystem::path& path, int flags, unsigned mode = 0);

// A folder opened for listing, syncing and *at calls, reached as open_path
// does; a link in its place is refused.
Result<UniqueFd> open_directory(const std::filesystem::path& path);

// The folder that holds the final component of a path, and that component's
// name (never empty, ".", ".." or holding a "/"). The descriptor is a
// location (O_PATH) for open_beneath; open_beneath(fd, "", O_RDONLY |
// O_DIRECTORY) opens the folder itself for listing or syncing.
struct ParentFolder {
  UniqueFd fd;
  std::string name;
};

// A path below a registered root has its parent reached beneath the root (the
// root itself is its own parent's child and is reached by name); any other
// path's parent is opened by name. Below a registered root the final name is
// that of the path's normal form ("a/b/." names "b", which must then be a
// folder or absent); elsewhere a path without a final name (a bare root, a
// path ending in "." or "..") fails with EINVAL's text.
Result<ParentFolder> open_parent_folder(const std::filesystem::path& path);

// True when paths are resolved by the kernel's openat2, false when walked
// (forced, or openat2 refused by this kernel or a seccomp filter).
bool resolves_with_openat2();

#ifdef VANTMOOR_TESTING
// Makes every resolution walk component by component, as on a kernel without
// openat2, until switched off again.
void force_component_walk(bool forced);
#endif

}  // namespace vantmoor::platform
